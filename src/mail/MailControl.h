#pragma once

#include "MailClient.h"
#include "MailJournal.h"
#include "ReplyKind.h"

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

class Clock;
class Program;
class SettingsStore;
class EventLog;
class IdleWatcher;
struct OutputTable;

// The most of a body's text that is read for commands: 1 MB, counted in characters. A longer body is cut
// there, so a stranger's mail of any size costs a bounded scan.
constexpr qsizetype MailBodyTextLimit = 1024 * 1024;

// The working texts of the mail control, one set for the whole run.
struct MailTexts {
    QString MailBody; // body of the message being executed
    // The command taken out last, in capitals; kept between messages and sessions, as the
    // confirmation after a body without commands looks at the one before.
    QString CommandWord;
    QString ExecutedCommands; // every command since the session began, each with a line break
    QString MailErrorText;    // description of the last failure of a session, for the log
    // The From address of a mail refused because its server did not vouch for it.
    QString RejectedSender;
};

// Mail control: the polling session, the command language of message bodies and the reply mails.
// All of it runs on the UI thread; network waits are awaited, so clock and strobes go on meanwhile.
class MailControl {
public:
    MailControl(Program& program, SettingsStore& store, Clock& clock, MailClient& client, EventLog& log);

    // Tick of PostiKell while the program runs: counts the interval down and polls at 0.
    void onPostiKellTick();
    // Click on the mail icon: a poll at once.
    void onImage1Click();

    // The IDLE watcher that asks for polls while mail control is on; it follows the mail control from now on.
    void setWatcher(IdleWatcher* watcher);
    // The watcher reports new mail: the poll of a click, or one right after the poll that is running.
    void watcherNewMail();
    bool pollRunning() const { return m_pollRunning; }

    QCoro::Task<void> RunMailPoll();
    QCoro::Task<bool> StartMailSession();
    QCoro::Task<void> ProcessNewMessages();
    QCoro::Task<void> EndMailSession();
    // Throws MailFailure for a failure that ends the poll.
    QCoro::Task<void> ExecuteMailCommands();
    QCoro::Task<void> SendReply(ReplyKind kind);

    // Another poll still holds the session.
    bool signedOn() const { return m_SignedOnFlag; }

    const MailTexts& texts() const { return m_texts; }
    // Tests set a body or a command word directly instead of mailing it.
    MailTexts& texts() { return m_texts; }

    // Reply texts, as mailed.
    QString statusBody() const;
    QString timesBody() const;
    QString systemTimeLine() const;

private:
    enum class Step { Next, Stop };
    QCoro::Task<Step> processCommand();
    QCoro::Task<Step> carryOut();
    QCoro::Task<void> deleteFetched();
    // Ids of the fetched messages in index order.
    QStringList fetchedIds(int count);
    void recordProgress(int stepsDone);
    // Throws MailFailure when the file cannot be written.
    void commitStep();
    QCoro::Task<void> breathe();
    void writeRefusedPolls();
    [[noreturn]] void outputOutOfRange(int output);
    void followMailControl();

    Program& m_program;
    const OutputTable& m_t;
    // Set right after a successful sign-on, cleared right after sign-off.
    bool m_SignedOnFlag = false;
    SettingsStore& m_store;
    Clock& m_clock;
    MailClient& m_client;
    EventLog& m_log;
    IdleWatcher* m_watcher = nullptr;
    MailTexts m_texts;
    bool m_pollAgain = false; // the watcher asked while a poll ran

    // One poll at a time from its first step to its last; a poll asked for meanwhile only leaves a
    // log entry, written once the running poll's block is closed.
    bool m_pollRunning = false;
    int m_refusedPolls = 0;

    MailJournal m_journal;
    QString m_currentMessage; // id of the message being executed; empty outside a poll
    int m_step = 0;           // steps of the current body scanned so far
    int m_skipSteps = 0;      // steps that an earlier poll already carried out
    QString m_uncommitted;    // the last command that changed the table since the store was committed
    // The longest stretch of a poll's own work between two visits of the event loop.
    static constexpr int ChunkMs = 4;
    QElapsedTimer m_sinceEvents;
};
