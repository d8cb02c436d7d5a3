#pragma once

#include "RemoteCommand.h"

#include <QStringList>

class QCommandLineParser;

// The program's command line. Parsed before any window exists, so that --help, --version and the
// requests to a running program work without a display.
class CommandLine {
public:
    enum class Action { Run, Help, Version, Remote, Error };

    // arguments[0] is the program's name, as in argv.
    static CommandLine parse(const QStringList& arguments);

    Action action = Action::Run;
    bool minimized = false;
    // In the order given on the command line.
    QList<RemoteCommand> commands;
    // For Action::Error.
    QString error;

    static QString helpText();
    static QString versionText();

    // The requests to a running program (--show, --status, --on N, --off N, --all-off), for another
    // program's parser: added to it, then read from it in command-line order. read() returns an error
    // text, empty when every request was good.
    static void addRemoteOptions(QCommandLineParser& parser);
    static QString readRemoteCommands(const QCommandLineParser& parser, QList<RemoteCommand>& commands);
    // The requests' lines of the help text.
    static QString remoteOptionsHelp();
    // --web-password with other requests is refused: it reads standard input and goes alone.
    static QString webPasswordAlone(const QList<RemoteCommand>& commands);
    static bool isWebPassword(const QList<RemoteCommand>& commands)
    {
        return commands.size() == 1 && commands.constFirst().kind == RemoteCommand::Kind::WebPassword;
    }
    // Why parse() of the parser failed, in Estonian: Qt's own texts are English.
    static QString parseError(const QCommandLineParser& parser);
};
