#pragma once

#include <QStringList>

// sorvikd's command line: the store to run on, help and version. The shell's requests go through
// sorvik (--status, --on N ...), which finds whichever program runs.
struct DaemonCommandLine {
    enum class Action { Run, Help, Version, Error };

    // arguments[0] is the program's name, as in argv.
    static DaemonCommandLine parse(const QStringList& arguments);
    static QString helpText();
    static QString versionText();

    Action action = Action::Run;
    // Empty: the user's own store.
    QString storePath;
    QString error;
};
