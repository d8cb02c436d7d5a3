#pragma once

#include "EventHub.h"
#include "WebAuth.h"
#include "WebSettings.h"

#include <QObject>
#include <memory>

class Clock;
class CoalescedStates;
class Program;
class SettingsStore;

// The web page and its API (/api/v1), served by cpp-httplib on its own threads. A handler reaches the
// program only through a queued call on the Qt thread and waits for its answer a bounded time; the Qt
// thread never waits for a client. Off unless "Veeb"/Enabled is 1.
class WebServer : public QObject {
    Q_OBJECT
public:
    // How long a request waits for the Qt thread before it answers 503.
    static constexpr int AnswerLimitMs = 5000;
    // An output's state goes out at most this often while it strobes.
    static constexpr int StateIntervalMs = 500;
    // A comment line on a quiet event stream, for proxies.
    static constexpr int QuietMs = 15000;

    WebServer(Program& program, SettingsStore& store, Clock& clock, QString logPath);
    ~WebServer() override;

    // Reads "Veeb" and serves as it says: started, restarted with new settings, or stopped. A new
    // password alone takes effect without a restart. True while listening.
    bool reload();
    void stop();
    bool listening() const;

    // A new password hash from the shell: stored and used at once. Empty when done, else why not.
    QString setPasswordHash(const QString& hash);

    std::size_t eventClients() const { return m_hub.clientCount(); }

Q_SIGNALS:
    // Refused settings or a port that could not be opened: the server does not listen.
    void problem(const QString& text);
    // Listening at this address (for example "http://127.0.0.1:8080").
    void started(const QString& url);

private:
    struct Run;
    void publishOutput(int n);
    void publishStatus();

    Program& m_program;
    SettingsStore& m_store;
    QString m_logPath;
    WebAuth m_auth;
    EventHub m_hub;
    WebSettings m_settings;
    std::unique_ptr<CoalescedStates> m_states;
    std::unique_ptr<Run> m_run;
};
