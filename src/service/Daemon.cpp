#include "Daemon.h"

#include "DaemonCommandLine.h"
#include "Launcher.h"
#include "OutputTable.h"
#include "RemoteCommand.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A line for the journal: "<3>" marks an error.
void printError(const QString& text)
{
    StderrNotices().message(Notices::Icon::Critical, QStringLiteral("sorvikd"), text);
}

// Qt's own warnings (in English, from the libraries) get the journal's priorities too.
void journalMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* priority = type == QtFatalMsg || type == QtCriticalMsg ? "<3>"
                           : type == QtWarningMsg                      ? "<4>"
                           : type == QtInfoMsg                         ? "<6>"
                                                                       : "<7>";
    QString flat = message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    print(stderr, QLatin1String(priority) + QStringLiteral("sorvikd: Qt: ") + flat + QLatin1Char('\n'));
}

QString ownerText(const SingleInstance& instance)
{
    const auto holder = instance.holder();
    if (!holder)
        return QStringLiteral("teine Sorvik (lukufail %1)").arg(instance.lockPath());
    if (holder->program == QLatin1String("sorvikd"))
        return QStringLiteral("teenus sorvikd (protsess %1)").arg(holder->pid);
    return QStringLiteral("Sorviku aknaga programm %1 (protsess %2)").arg(holder->program).arg(holder->pid);
}

} // namespace

int Daemon::run(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const DaemonCommandLine commandLine = DaemonCommandLine::parse(arguments);
    switch (commandLine.action) {
    case DaemonCommandLine::Action::Help:
        print(stdout, DaemonCommandLine::helpText());
        return ExitCode::Ok;
    case DaemonCommandLine::Action::Version:
        print(stdout, DaemonCommandLine::versionText());
        return ExitCode::Ok;
    case DaemonCommandLine::Action::Error:
        print(stderr, QStringLiteral("<3>sorvikd: %1\nVaata: sorvikd --help\n").arg(commandLine.error));
        return ExitCode::Usage;
    case DaemonCommandLine::Action::Remote:
        if (CommandLine::isWebPassword(commandLine.commands))
            return Launcher::setWebPassword(commandLine.storePath);
        return Launcher::sendToRunning(commandLine.commands);
    case DaemonCommandLine::Action::Run:
        break;
    }

    // Before any thread exists, so that none of them dies of the default action, and none reads the
    // environment while TZ is added to it. Not for the requests above: Ctrl-C ends a client that waits.
    TerminationSignals::block();
    LocalTimeZone zone;
    zone.fix();

    qInstallMessageHandler(journalMessage);
    QCoreApplication app(argc, argv);
    Service::configure();
    // The system service's folder is its group's: `sorvik --status` of a member reaches it.
    const bool systemService = !qEnvironmentVariableIsEmpty("RUNTIME_DIRECTORY");
    raiseFileLimit();
    SingleInstance instance(SingleInstance::serviceFolder());
    switch (instance.claim()) {
    case SingleInstance::Claim::Ours:
        break;
    case SingleInstance::Claim::Taken:
        printError(QStringLiteral("releekasti juhib juba %1; sorvikd ei käivitu.").arg(ownerText(instance)));
        return ExitCode::Failed;
    case SingleInstance::Claim::Failed:
        printError(QStringLiteral("ei saa käivituda: %1.").arg(instance.errorText()));
        return ExitCode::Failed;
    }

    QString logPath = EventLog::defaultPath();
    if (!commandLine.storePath.isEmpty()) {
        const QFileInfo store(commandLine.storePath);
        if (!QDir().mkpath(store.absolutePath())) {
            printError(QStringLiteral("andmefaili kausta \"%1\" ei saa luua.").arg(store.absolutePath()));
            return ExitCode::Failed;
        }
        logPath = store.absoluteDir().filePath(QStringLiteral("sorvik.log"));
    } else if (!moveLogFile(EventLog::oldDefaultPath(), logPath)) {
        printError(QStringLiteral("logi \"%1\" ei saanud viia kohta \"%2\"; see jääb alles ja viiakse järgmisel "
                                  "käivitamisel.")
                       .arg(EventLog::oldDefaultPath(), logPath));
    }

    SystemServices services(commandLine.storePath);
    Daemon daemon(services, logPath);
    daemon.service.followZone(zone, [&daemon] {
        daemon.notices.message(Notices::Icon::Information, QStringLiteral("sorvikd"),
                               QStringLiteral("arvuti ajavöönd muutus; kell loeb nüüd uue vööndi aega"));
    });
    // no prompt follows a missing password here: say so at every poll
    services.passwords.setReportMissing(true);
    daemon.service.watchMail(services.store, services.passwords);
    services.mqttPasswords.setReportMissing(true);
    daemon.service.linkMqtt(services.store, services.clock, services.mqttPasswords);
    // the link's drops and returns, once each, as the event log has them
    QObject::connect(daemon.service.mqtt(), &MqttLink::linkLost, &app, [&daemon](const QString& why) {
        daemon.notices.message(Notices::Icon::Warning, QStringLiteral("sorvikd"),
                               QStringLiteral("MQTT ühendus puudub: %1").arg(why));
    });
    QObject::connect(daemon.service.mqtt(), &MqttLink::linkRestored, &app, [&daemon](const QString& where) {
        daemon.notices.message(Notices::Icon::Information, QStringLiteral("sorvikd"),
                               QStringLiteral("MQTT ühendus taastus: %1").arg(where));
    });
    if (!instance.listen(
            [&daemon](const QList<RemoteCommand>& commands) { return daemon.service.remote.execute(commands); },
            systemService))
        printError(
            QStringLiteral("käsurea päringud (sorvik --status ...) ei jõua kohale: %1").arg(instance.errorText()));
    TerminationSignals termination;
    if (!termination.isValid()) {
        printError(QStringLiteral("signaale SIGTERM ja SIGINT ei saa vastu võtta."));
        return ExitCode::Failed;
    }
    QObject::connect(&termination, &TerminationSignals::received, &app, [&daemon](int signal) { daemon.stop(signal); });
    QObject::connect(&daemon.service.program, &Program::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    daemon.start();
    app.exec();

    // Everything that must outlive a crash is written now: the states, the control modes, the port closed.
    services.store.flush();
    services.lines.close();
    // A mail request in flight may hold its thread up to its time limit; nothing of it needs keeping.
    std::thread([] {
        ::usleep(1000 * 1000);
        ::_exit(ExitCode::Ok);
    }).detach();
    return ExitCode::Ok;
}

Daemon::Daemon(SystemServices& services, const QString& logPath)
    : service(services.store, services.lines, services.clock, services.mailClient, display, notices, nullptr, logPath)
{
    Program& program = service.program;
    QObject::connect(&program, &Program::ticked, &program, [this] { notifier.tick(); });
    const auto follow = [this] {
        if (service.program.running())
            notifier.status(statusLine());
    };
    QObject::connect(&program, &Program::linkStatusChanged, &program, follow);
    QObject::connect(&program, &Program::mailControlChanged, &program, follow);
    QObject::connect(&program, &Program::mailIntervalChanged, &program, follow);
    // a web server that cannot listen is told where the service's messages go, too
    QObject::connect(&service.web, &WebServer::problem, &program, [this](const QString& text) {
        notices.message(Notices::Icon::Critical, QStringLiteral("sorvikd"), text);
    });
    // a device found again after a replug is no change of status; the keep-alive carries it
    notifier.setStatusSource([this] { return statusLine(); });
}

void Daemon::start()
{
    // a fallback to port 2 is told by the start-up itself, with the reason, as in the window program
    service.start();
    notifier.ready(statusLine());
}

void Daemon::stop(int signal)
{
    if (m_stopping)
        return;
    m_stopping = true;
    notices.message(Notices::Icon::Information, QStringLiteral("sorvikd"),
                    QStringLiteral("%1: lõpetan, olekud salvestatakse").arg(TerminationSignals::name(signal)));
    notifier.stopping();
    service.program.unload();
}

QString Daemon::statusLine() const
{
    const Program& program = service.program;
    const LinkStatus& link = program.linkStatus();
    QString port = link.device.isEmpty() ? QStringLiteral("Com%1").arg(program.portNumber()) : link.device;
    if (!link.working)
        port +=
            link.problem.isEmpty() ? QStringLiteral(" ei tööta") : QStringLiteral(" ei tööta (%1)").arg(link.problem);
    const QString mail = program.mailControlOn()
                             ? QStringLiteral("post iga %1 min").arg(mailIntervalMinutes(program.table().MailCheckInt))
                             : QStringLiteral("post väljas");
    return QStringLiteral("%1 väljundit, port %2, %3").arg(OutputCount).arg(port, mail);
}
