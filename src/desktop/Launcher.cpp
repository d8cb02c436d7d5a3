/*
 * Does what has to happen before a window may exist and decides whether one is needed.
 * runWithoutWindow() either finishes the job and gives an exit code, or claims the single instance
 * and returns none, after which serve() can answer later starts. Requests go through target() to
 * the user's own program or the system service, and the program's reply supplies the output and
 * the exit code. Setting the web password takes a separate path, because it reads standard input
 * and also works while nothing is running.
 */
#include "Launcher.h"

#include "EventLog.h"
#include "PasswordHash.h"
#include "QSettingsStore.h"
#include "RemoteControl.h"
#include "StoreKeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Writes in the locale's encoding and flushes at once, so a prompt without a newline shows before
// the input is read.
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

// One line of standard input; on a terminal asked for and not echoed. None at the end of input.
std::optional<QByteArray> readPasswordLine()
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // asked only once nothing typed can show
        print(stderr, QStringLiteral("Veebiparool: "));
    }
    std::string line;
    int c = 0;
    // The newline is read but not kept. c has to be an int, since EOF lies outside the range of
    // the characters.
    while ((c = std::getchar()) != EOF && c != '\n')
        line += char(c);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        print(stderr, QStringLiteral("\n"));
    }
    // End of input counts as none only when nothing came before it: "abc" without a newline is
    // still a line, and a bare Enter gives an empty one.
    if (c == EOF && line.empty())
        return std::nullopt;
    // A line piped in with CR LF would otherwise carry the CR into the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

} // namespace

// Members are initialised in the order the class declares them, so m_arguments must be declared
// before m_commandLine, which reads it.
Launcher::Launcher(int argc, char** argv)
    : m_arguments(argumentList(argc, argv)), m_commandLine(CommandLine::parse(m_arguments))
{}

Launcher::Target Launcher::target()
{
    // The user's own program first; else the system service, whose socket its group may use.
    const SingleInstance::Folder own = SingleInstance::userFolder();
    const QString system = SingleInstance::systemFolder();
    // The user's own program counts as running when its folder has a holder, the service when its
    // socket file exists. The service is looked at only if the own program does not run.
    const bool ownRuns = !own.path.isEmpty() && SingleInstance::holder(own.path).has_value();
    const bool toSystem = !ownRuns && QFileInfo::exists(SingleInstance::socketPath(system));
    if (own.path.isEmpty() && !toSystem)
        return {{}, own.problem, false};
    // With neither running this is still the user's own folder, marked as not running. Only the
    // return above leaves the folder empty, and then problem says why.
    return {toSystem ? system : own.path, {}, ownRuns || toSystem};
}

int Launcher::sendToRunning(const QList<RemoteCommand>& commands)
{
    // Has to come before app is made: setWebPassword() creates its own QCoreApplication, and a
    // process may have only one at a time.
    if (CommandLine::isWebPassword(commands))
        return setWebPassword();
    // The local socket wants an event dispatcher; this process ends without ever making a window.
    int argc = 1;
    // QCoreApplication keeps referring to argc and argv, so they are declared before app and
    // outlive it.
    char name[] = "sorvik";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const Target to = target();
    if (to.folder.isEmpty()) {
        print(stderr, QStringLiteral("sorvik: Sorvikuga ei saa ühendust: %1.\n").arg(to.problem));
        return ExitCode::Failed;
    }
    const RemoteReply reply = SingleInstance::send(to.folder, commands);
    print(stdout, reply.out);
    print(stderr, reply.err);
    return reply.exitCode;
}

// The line is read and hashed first; only the hash goes on, to the running program or into the
// store. An empty password is refused before anything is changed.
int Launcher::setWebPassword(const QString& storePath)
{
    const std::optional<QByteArray> password = readPasswordLine();
    if (!password || password->isEmpty()) {
        print(stderr, QStringLiteral("sorvik: veebiparool on tühi; anna see ühe reana standardsisendis.\n"));
        return ExitCode::Failed;
    }
    const QString hash = PasswordHash::make(*password);
    if (hash.isEmpty()) {
        print(stderr, QStringLiteral("sorvik: veebiparooli räsi ei saa teha: juhuarve pole saada.\n"));
        return ExitCode::Failed;
    }
    int argc = 1;
    char name[] = "sorvik";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Qt builds its per-application paths from these names, so they are set before the store is
    // opened.
    QCoreApplication::setApplicationName(QStringLiteral("Sorvik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Sorvik"));
    // A running program gets the hash: it uses it at once, and its own store does not write the old one back.
    if (const Target to = target(); to.running) {
        RemoteCommand command{RemoteCommand::Kind::WebPassword, 0};
        command.hash = hash;
        const RemoteReply reply = SingleInstance::send(to.folder, {command});
        print(stdout, reply.out);
        print(stderr, reply.err);
        return reply.exitCode;
    }
    QSettingsStore store(storePath);
    // Both steps must succeed: when write() fails, commit() is not called, and either failure ends
    // in the same message.
    if (!store.write(Sections::Web, WebKeys::PasswordHash, hash) || !store.commit()) {
        print(stderr, QStringLiteral("sorvik: veebiparooli ei saa salvestada: andmefaili ei saa kirjutada.\n"));
        return ExitCode::Failed;
    }
    print(stdout, QStringLiteral("Veebiparool on salvestatud; Sorvik kasutab seda järgmisel käivitamisel.\n"));
    return ExitCode::Ok;
}

// A value is the process's exit code; none means that the caller should go on and open the window.
// Help, version, errors and requests return before the claim, so they never compete with a running
// program for the instance.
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
    // Kept as a member because the claim must last beyond this call, and serve() listens on the
    // same object.
    m_instance = std::make_unique<SingleInstance>();
    switch (m_instance->claim()) {
    case SingleInstance::Claim::Ours:
        break;
    case SingleInstance::Claim::Taken:
        // The service has no window to bring forward, so this start ends with an explanation, also
        // when it was to be minimized.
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

    // Reached only when the claim is ours, so a start that finds another program running leaves
    // the log alone. A failed move is reported and does not stop the start.
    if (!moveLogFile(EventLog::oldDefaultPath(), EventLog::defaultPath()))
        print(stderr, QStringLiteral("sorvik: logi \"%1\" ei saanud viia kohta \"%2\"; see jääb alles ja "
                                     "viiakse järgmisel käivitamisel.\n")
                          .arg(EventLog::oldDefaultPath(), EventLog::defaultPath()));
    return std::nullopt;
}

// Works only after runWithoutWindow() has made the instance; before that it returns false without
// a message. The handler keeps a reference to control, which must therefore live as long as
// requests can arrive.
bool Launcher::serve(RemoteControl& control)
{
    if (!m_instance)
        return false;
    if (m_instance->listen([&control](const QList<RemoteCommand>& commands) { return control.execute(commands); }))
        return true;
    // The message and the false result leave it to the caller whether to go on without answering
    // later starts.
    print(stderr,
          QStringLiteral("sorvik: hilisemad käivitused ei saa Sorvikuga ühendust: %1\n").arg(m_instance->errorText()));
    return false;
}
