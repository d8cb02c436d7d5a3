#pragma once

#include "JournalDisplay.h"
#include "Service.h"
#include "StderrNotices.h"
#include "SystemdNotifier.h"

// sorvikd: the service on this machine without windows. Notices go to stderr, the shell's requests are
// served as in the window program, and systemd hears of readiness, the state and every living tick.
class Daemon {
public:
    // sorvikd's main(): the command line, the one owner of the box, the run until SIGTERM or SIGINT.
    static int run(int argc, char** argv);

    Daemon(SystemServices& services, const QString& logPath);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Start-up; READY goes out once it has sent its first frame.
    void start();
    // SIGTERM or SIGINT: the states and control modes saved, every timer stopped; the program then ends.
    void stop(int signal);
    // The one-line state for systemctl status: outputs, port, mail.
    QString statusLine() const;

    StderrNotices notices;
    JournalDisplay display{notices};
    Service service;
    SystemdNotifier notifier;

private:
    bool m_stopping = false;
};
