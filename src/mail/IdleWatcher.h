#pragma once

#include "MailAccount.h"
#include "MailClient.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class PasswordStore;
class SettingsStore;

// Keeps one connection waiting in IMAP IDLE on the mail folder, on a thread of its own, and asks for the
// ordinary poll when the server reports new mail. It never reads, marks or deletes mail and never touches
// the poll's session; the timed poll stays the fallback. Without IDLE on the server it does nothing.
class IdleWatcher : public QObject {
    Q_OBJECT
public:
    enum class State {
        Off,        // not wanted, or no password in the keyring yet
        Connecting, // connecting, securing, logging in, selecting
        Idling,     // waiting in IDLE
        Waiting,    // connection lost: waiting before the next attempt
        NoIdle,     // the server has no IDLE: the timed poll alone
        Refused,    // the server refused the password: tried again after the next poll that logs in
    };
    Q_ENUM(State)

    struct Timing {
        int renewSeconds = 28 * 60; // servers may end an IDLE after 30 minutes
        int firstRetrySeconds = 2;  // doubled after every failed attempt, up to the poll interval
        int connectSeconds = 20;
        int answerSeconds = 30;
    };

    IdleWatcher(SettingsStore& store, PasswordStore& passwords, QObject* parent = nullptr);
    // Closes the connection and waits for the thread (bounded by the time limits).
    ~IdleWatcher() override;

    // Brings the watcher in line with the mail control: on watches with the stored account, its "Idle"
    // setting and the keyring password; off closes the connection. retryCapSeconds is the poll interval.
    QCoro::Task<void> follow(bool mailControlOn, int retryCapSeconds);
    void stop();

    State state() const { return m_state; }
    // The last failure of the watcher's connection; none since it last reached IDLE.
    const std::optional<MailFailure>& lastFailure() const { return m_lastFailure; }
    // Successful logins of this watcher so far.
    int connections() const { return m_connections; }
    // The wait before the next attempt, as of the last lost connection.
    int retrySeconds() const { return m_retrySeconds; }
    void setTiming(const Timing& timing) { m_timing = timing; }

Q_SIGNALS:
    // The server reported new mail, or mail may have come while the connection was down.
    void newMail();
    void stateChanged(IdleWatcher::State state);

private:
    struct Worker;
    void start(const MailAccount& account, const QString& password, int retryCapSeconds);
    void report(quint64 generation, State state, const std::optional<MailFailure>& failure, bool mail,
                int retrySeconds);
    void setState(State state);
    void reap(bool wait);

    SettingsStore& m_store;
    PasswordStore& m_passwords;
    Timing m_timing;
    std::shared_ptr<Worker> m_worker;               // the current one, if any
    std::vector<std::shared_ptr<Worker>> m_retired; // stopped, their threads still finishing
    MailAccount m_account;                          // what the current or last worker was started with
    QString m_password;                             // in memory only, as the poll keeps it
    State m_state = State::Off;
    std::optional<MailFailure> m_lastFailure;
    quint64 m_generation = 0;
    quint64 m_calls = 0;
    int m_connections = 0;
    int m_retrySeconds = 0;
};
