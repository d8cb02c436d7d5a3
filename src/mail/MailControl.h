#pragma once

#include "MailClient.h"

#include <QString>

class Program;
class EventLog;
class IdleWatcher;
struct OutputTable;

// Mail control: the polling session, the command language of message bodies and the reply mails.
// All of it runs on the UI thread; network waits are awaited, so clock and strobes go on meanwhile.
class MailControl {
public:
    MailControl(Program& program, MailClient& client, EventLog& log);

    // Tick of PostiKell: counts the interval down and polls at 0.
    void postiKellTick();
    // Click on the mail icon: a poll at once.
    void image1Click();

    // The IDLE watcher that asks for polls while mail control is on; it follows the mail control from now on.
    void setWatcher(IdleWatcher* watcher);
    // The watcher reports new mail: the poll of a click, or one right after the poll that is running.
    void watcherNewMail();
    bool pollRunning() const { return m_pollsRunning > 0; }

    QCoro::Task<void> RunMailPoll();
    QCoro::Task<bool> StartMailSession();
    QCoro::Task<void> ProcessNewMessages();
    QCoro::Task<void> EndMailSession(bool signOff = true);
    // Throws MailFailure for a failure that ends the poll.
    QCoro::Task<void> ExecuteMailCommands();
    QCoro::Task<void> SendReply(const QString& kind);

    // Set right after a successful sign-on, cleared right after sign-off.
    bool SignedOnFlag = false;

    // Reply texts, as mailed.
    QString statusBody() const;
    QString timesBody() const;
    QString systemTimeLine() const;

private:
    enum class Step { Next, Stop };
    QCoro::Task<Step> processCommand();
    void addSwitchingTime(int output, bool on, const QString& command);
    void saveSections();
    [[noreturn]] void outputOutOfRange(int output) const;
    void followMailControl();

    Program& m_program;
    OutputTable& m_t;
    MailClient& m_client;
    EventLog& m_log;
    IdleWatcher* m_watcher = nullptr;
    int m_pollsRunning = 0;
    bool m_pollAgain = false;
};
