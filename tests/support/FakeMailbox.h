#pragma once

#include "MailClient.h"

#include <QList>
#include <QMap>
#include <functional>

// A scripted mailbox: unread and read messages; records what was deleted and sent; fails on request.
class FakeMailbox : public MailClient {
public:
    enum class Op { SignOn, SignOff, Fetch, Delete, Send };

    struct Message {
        QString subject;
        QString sender;
        QString body;
        bool unread = true;
        bool deleted = false;
        int id = 0;
    };

    // Adds a message to the mailbox; returns its id.
    int add(const QString& subject, const QString& sender, const QString& body, bool unread = true);
    // The nth call (1-based, counted from now) of the operation throws the failure.
    void failAt(Op op, const MailFailure& failure, int nth = 1);
    // Every operation waits this long before it answers, with the event loop running.
    int delayMs = 0;

    QCoro::Task<void> signOn() override;
    QCoro::Task<void> signOff() override;
    QCoro::Task<int> fetchUnread() override;
    int messageCount() const override { return int(m_fetched.size()); }
    void select(int index) override { m_selected = index; }
    QString subject() const override { return current().subject; }
    QString sender() const override { return current().sender; }
    QCoro::Task<std::optional<QString>> body() override
    {
        bodyReads << current().id;
        co_return current().body;
    }
    // A scripted sender is who it says it is, unless its message is listed in unvouchedIds.
    bool senderAuthenticated() const override { return !unvouchedIds.contains(current().id); }
    QString mailboxName() const override { return QStringLiteral("fake"); }
    QString mailboxGeneration() const override { return QStringLiteral("1"); }
    QString messageId() const override { return QString::number(current().id); }
    QCoro::Task<void> deleteSelected() override;
    // Deletes at once, as a server with UIDPLUS expunges: nothing is left to carry out.
    QCoro::Task<void> expungeDeleted() override { co_return; }
    QCoro::Task<void> send(OutgoingMail mail) override;

    QList<Message> messages;
    QList<OutgoingMail> sent;
    // Runs as each mail leaves, before the send returns.
    std::function<void(const OutgoingMail&)> onSend;
    QList<int> deletedIds;
    QList<int> bodyReads; // ids of the messages whose body was asked for
    QList<int> unvouchedIds;
    QMap<Op, int> calls;
    bool signedOn = false;
    int signOns = 0;

    QList<int> remainingIds() const;

private:
    const Message& current() const;
    QCoro::Task<void> enter(Op op);

    QList<int> m_fetched; // indexes into messages
    int m_selected = -1;
    QMap<Op, QPair<int, MailFailure>> m_failures; // op -> (calls left before failing, failure)
};
