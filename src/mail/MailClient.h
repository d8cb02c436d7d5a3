#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// A failure of the mail system: what went wrong, and its description in plain words for the log; it ends
// the poll. Code decides by the reason, never by the words.
struct MailFailure {
    enum class Reason {
        HostNotFound,         // the server's name does not resolve
        Unreachable,          // nothing answers on the server's port
        TimedOut,             // the server did not answer in time
        ConnectionLost,       // the connection broke off
        LogonRefused,         // the server refused the user name or the password
        CertificateUntrusted, // the server's certificate is not vouched for, or names another host
        Tls,                  // the secure connection could not be set up
        NoEncryption,         // the server offers no encrypted connection
        PlainNotAllowed,      // a connection without TLS to another machine
        NoMailbox,            // the server has no such folder
        Incomplete,           // not every unread message arrived whole
        OutOfMemory,
        AccountMissing,   // the account is not set up, and the dialog was cancelled
        LogonCancelled,   // the password dialog was cancelled
        NothingSelected,  // a delete without a selected message
        OutputOutOfRange, // a command names an output outside 1..8: the rules, not the mail system
        MessageRefused,   // the SMTP server refused the sender, a recipient or the message; its reply is told
        StoreNotWritten,  // a command's result could not be written to the program's own file
        Server,           // any other error the server or the library reported
    };
    Reason reason;
    QString description;
};

struct OutgoingMail {
    QString recipient;
    QString subject;
    QString body;
};

// The mail system as a poll uses it. Every operation that may wait on the network is a task, so the UI
// thread keeps serving the clock meanwhile; a failing operation throws MailFailure.
class MailClient {
public:
    virtual ~MailClient() = default;

    virtual QCoro::Task<void> signOn() = 0;
    virtual QCoro::Task<void> signOff() = 0;
    // Fills the message list with the unread messages of the inbox, replacing any earlier list.
    virtual QCoro::Task<int> fetchUnread() = 0;
    virtual int messageCount() const = 0;
    // Reads and the delete act on the selected message (index 0 .. count - 1).
    virtual void select(int index) = 0;
    virtual QString subject() const = 0;
    // The plain address of the originator; empty when there is no single one.
    virtual QString sender() const = 0;
    // Decodes the selected message's body only when asked, after the filters: a refused one never is.
    // Nothing when no part of the message can be read as text.
    virtual QCoro::Task<std::optional<QString>> body() = 0;
    // Whether the receiving server vouches for the selected message's sender (a From line is forgeable).
    virtual bool senderAuthenticated() const = 0;
    // Where a handled message is remembered until it is gone: the mailbox, the generation of its message
    // ids (IMAP UIDVALIDITY), and the selected message's id in it. An empty name keeps no record.
    virtual QString mailboxName() const = 0;
    virtual QString mailboxGeneration() const = 0;
    virtual QString messageId() const = 0;
    // Deletes the selected message; the client may keep the deletions until expungeDeleted.
    virtual QCoro::Task<void> deleteSelected() = 0;
    // Carries out the deletions asked for so far; a failure leaves the messages in the mailbox.
    virtual QCoro::Task<void> expungeDeleted() = 0;
    // Composes and sends one message; the fetched list and its numbering stay as they are. The mail is
    // taken, so a client may let a large body go where it did the work.
    virtual QCoro::Task<void> send(OutgoingMail mail) = 0;
};
