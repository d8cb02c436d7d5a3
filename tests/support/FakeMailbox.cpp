/*
 * Plays a mail server from a list in memory. Each operation defined here as a coroutine first
 * passes enter(), which counts the call, waits and may throw before any state changes.
 * fetchUnread() builds the index list that selection works on, so sign on, fetch and select must
 * come before a delete.
 */
#include "FakeMailbox.h"

#include <qcoro/qcorotimer.h>

int FakeMailbox::add(const QString& subject, const QString& sender, const QString& body, bool unread)
{
    // Ids start at 1 and follow list positions; deletion only sets a flag, so they stay unique.
    Message m{subject, sender, body, unread, false, int(messages.size()) + 1};
    messages.append(m);
    return m.id;
}

// A second failure for the same operation replaces the first.
void FakeMailbox::failAt(Op op, const MailFailure& failure, int nth) { m_failures.insert(op, {nth, failure}); }

QCoro::Task<void> FakeMailbox::enter(Op op)
{
    calls[op] += 1;
    if (delayMs > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    auto f = m_failures.find(op);
    // With nth = 2 the first call leaves 1 and passes; the second reaches 0, throws and removes
    // the entry, so later calls succeed.
    if (f != m_failures.end() && --f->first == 0) {
        const MailFailure failure = f->second;
        m_failures.erase(f);
        throw failure;
    }
}

const FakeMailbox::Message& FakeMailbox::current() const
{
    // Static because a reference is returned; its id is 0, which add() never gives out.
    static const Message none;
    if (m_selected < 0 || m_selected >= m_fetched.size())
        return none;
    return messages[m_fetched[m_selected]];
}

QCoro::Task<void> FakeMailbox::signOn()
{
    co_await enter(Op::SignOn);
    signedOn = true;
    ++signOns;
    m_fetched.clear();
}

QCoro::Task<void> FakeMailbox::signOff()
{
    co_await enter(Op::SignOff);
    signedOn = false;
    m_fetched.clear();
}

QCoro::Task<int> FakeMailbox::fetchUnread()
{
    co_await enter(Op::Fetch);
    if (!signedOn)
        throw MailFailure{MailFailure::Reason::Server, QStringLiteral("not signed on")};
    m_fetched.clear();
    for (int i = 0; i < messages.size(); ++i)
        if (messages[i].unread && !messages[i].deleted)
            m_fetched.append(i);
    co_return int(m_fetched.size());
}

QCoro::Task<void> FakeMailbox::deleteSelected()
{
    co_await enter(Op::Delete);
    if (m_selected < 0 || m_selected >= m_fetched.size())
        throw MailFailure{MailFailure::Reason::NothingSelected, QStringLiteral("no message selected")};
    Message& m = messages[m_fetched[m_selected]];
    // m_fetched keeps the entry, so the other selection indexes stay valid until the next fetch.
    m.deleted = true;
    deletedIds.append(m.id);
}

QCoro::Task<void> FakeMailbox::send(OutgoingMail mail)
{
    co_await enter(Op::Send);
    if (!signedOn)
        throw MailFailure{MailFailure::Reason::Server, QStringLiteral("not signed on")};
    // Runs before the mail is in sent, so a callback that throws leaves it unrecorded.
    if (onSend)
        onSend(mail);
    sent.append(mail);
}

QList<int> FakeMailbox::remainingIds() const
{
    QList<int> ids;
    for (const Message& m : messages)
        if (!m.deleted)
            ids << m.id;
    return ids;
}
