#include "Launcher.h"

#include "EventLog.h"
#include "RemoteControl.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QStringList argumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

} // namespace

Launcher::Launcher(int argc, char** argv)
    : m_arguments(argumentList(argc, argv)), m_commandLine(CommandLine::parse(m_arguments))
{}

int Launcher::sendToRunning(const QList<RemoteCommand>& commands)
{
    // The local socket wants an event dispatcher; this process ends without ever making a window.
    int argc = 1;
    char name[] = "sorvik";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The user's own program first; else the system service, whose socket its group may use.
    const SingleInstance::Folder own = SingleInstance::userFolder();
    const QString system = SingleInstance::systemFolder();
    const bool toSystem = (own.path.isEmpty() || !SingleInstance::holder(own.path)) &&
                          QFileInfo::exists(SingleInstance::socketPath(system));
    if (own.path.isEmpty() && !toSystem) {
        print(stderr, QStringLiteral("sorvik: Sorvikuga ei saa ühendust: %1.\n").arg(own.problem));
        return ExitCode::Failed;
    }
    const RemoteReply reply = SingleInstance::send(toSystem ? system : own.path, commands);
    print(stdout, reply.out);
    print(stderr, reply.err);
    return reply.exitCode;
}

std::optional<int> Launcher::runWithoutWindow()
{
    switch (m_commandLine.action) {
    case CommandLine::Action::Help:
        print(stdout, CommandLine::helpText());
        return ExitCode::Ok;
    case CommandLine::Action::Version:
        print(stdout, CommandLine::versionText());
        return ExitCode::Ok;
    case CommandLine::Action::Error:
        print(stderr, QStringLiteral("sorvik: %1\nVaata: sorvik --help\n").arg(m_commandLine.error));
        return ExitCode::Usage;
    case CommandLine::Action::Remote:
        return sendToRunning(m_commandLine.commands);
    case CommandLine::Action::Run:
        break;
    }

    raiseFileLimit();
    m_instance = std::make_unique<SingleInstance>();
    switch (m_instance->claim()) {
    case SingleInstance::Claim::Ours:
        break;
    case SingleInstance::Claim::Taken:
        if (const auto holder = m_instance->holder(); holder && holder->program == QLatin1String("sorvikd")) {
            print(stderr, QStringLiteral("sorvik: releekasti juhib juba teenus sorvikd (protsess %1), mis töötab "
                                         "ilma aknata; akent ei avata. Teenust juhib käsurida: sorvik --status, "
                                         "--on N, --off N, --all-off.\n")
                              .arg(holder->pid));
            return ExitCode::Failed;
        }
        // A start hidden in the tray (the session's autostart) leaves a running program as it is.
        return sendToRunning(m_commandLine.minimized ? QList<RemoteCommand>{}
                                                     : QList<RemoteCommand>{{RemoteCommand::Kind::Show, 0}});
    case SingleInstance::Claim::Failed:
        print(stderr, QStringLiteral("sorvik: Sorvik ei saa käivituda: %1.\n").arg(m_instance->errorText()));
        return ExitCode::Failed;
    }

    if (!moveLogFile(EventLog::oldDefaultPath(), EventLog::defaultPath()))
        print(stderr, QStringLiteral("sorvik: logi \"%1\" ei saanud viia kohta \"%2\"; see jääb alles ja "
                                     "viiakse järgmisel käivitamisel.\n")
                          .arg(EventLog::oldDefaultPath(), EventLog::defaultPath()));
    return std::nullopt;
}

bool Launcher::serve(RemoteControl& control)
{
    if (!m_instance)
        return false;
    if (m_instance->listen([&control](const QList<RemoteCommand>& commands) { return control.execute(commands); }))
        return true;
    print(stderr,
          QStringLiteral("sorvik: hilisemad käivitused ei saa Sorvikuga ühendust: %1\n").arg(m_instance->errorText()));
    return false;
}
