#pragma once

#include "RemoteCommand.h"

#include <QStringList>

// sorvikd's command line: the store to run on, help and version, and the shell's requests of `sorvik`
// (--status, --on N ...), so that a machine without the window program has them too.
struct DaemonCommandLine {
    enum class Action { Run, Help, Version, Remote, Error };

    // arguments[0] is the program's name, as in argv.
    static DaemonCommandLine parse(const QStringList& arguments);
    static QString helpText();
    static QString versionText();

    Action action = Action::Run;
    // Empty: the user's own store.
    QString storePath;
    // For Action::Remote: the requests to the running program, as `sorvik` sends them.
    QList<RemoteCommand> commands;
    QString error;
};
