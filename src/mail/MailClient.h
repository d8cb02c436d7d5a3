#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// A failure of the mail system, with its description in plain words; it ends the poll.
struct MailFailure {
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
    virtual QString body() const = 0;
    // Whether the receiving server vouches for the selected message's sender (a From line is forgeable).
    virtual bool senderAuthenticated() const { return true; }
    // Where a handled message is remembered until it is gone: the mailbox, the generation of its message
    // ids (IMAP UIDVALIDITY), and the selected message's id in it. An empty name keeps no record.
    virtual QString mailboxName() const { return {}; }
    virtual QString mailboxGeneration() const { return {}; }
    virtual QString messageId() const { return {}; }
    // Deletes the selected message; the client may keep the deletions until expungeDeleted.
    virtual QCoro::Task<void> deleteSelected() = 0;
    // Carries out the deletions asked for so far; a failure leaves the messages in the mailbox.
    virtual QCoro::Task<void> expungeDeleted() { co_return; }
    // Composes and sends one message; the fetched list and its numbering stay as they are.
    virtual QCoro::Task<void> send(const OutgoingMail& mail) = 0;
};
