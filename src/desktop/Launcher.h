#pragma once

#include "CommandLine.h"
#include "SingleInstance.h"

#include <memory>
#include <optional>

class RemoteControl;

// What happens before the program's window exists: the command line, the requests to a program already
// running, the per-user lock, and moving the log from where earlier versions kept it.
class Launcher {
public:
    Launcher(int argc, char** argv);

    // Everything that needs no window. Returns the exit code when this process is done (help, version,
    // a request to the running program, a second start); nullopt when it is to run the program.
    std::optional<int> runWithoutWindow();

    bool minimized() const { return m_commandLine.minimized; }
    // Answers later starts; call once the application object and the program exist.
    bool serve(RemoteControl& control);

    // Hands the requests to the running program, the user's own or else the system service, prints its
    // answer and returns its exit code. Makes its own application object: call before there is one.
    static int sendToRunning(const QList<RemoteCommand>& commands);
    // --web-password: one line from standard input (no echo on a terminal), hashed here; the hash goes to
    // the running program, or without one into the store (storePath, or the user's own). Makes its own
    // application object.
    static int setWebPassword(const QString& storePath = {});

private:
    // Where the requests go: the user's own program, else the system service; empty with a problem.
    struct Target {
        QString folder;
        QString problem;
        bool running = false;
    };
    static Target target();

    QStringList m_arguments;
    CommandLine m_commandLine;
    std::unique_ptr<SingleInstance> m_instance;
};
