/*
 * Keeps a step count for each message of one mailbox, in memory and in the settings store, so that
 * a later poll can skip what is already carried out. load comes first, as it sets the key and
 * generation the other methods write under. The store holds a header "generation|" and one record
 * per message; counts listed in the header itself are also read, and settle turns them into
 * records. Without a mailbox name the counts stay in memory.
 */
#include "MailJournal.h"

#include "SettingsStore.h"
#include "StoreKeys.h"

#include <QCryptographicHash>

MailJournal::MailJournal(SettingsStore& store) : m_store(store) {}

void MailJournal::load(const QString& mailboxName, const QString& generation)
{
    m_steps.clear();
    m_stored.clear();
    m_stale.clear();
    m_generation = generation;
    m_key = mailboxName.isEmpty()
                ? QString()
                : QString::fromLatin1(QCryptographicHash::hash(mailboxName.toUtf8(), QCryptographicHash::Sha1).toHex());
    m_settled = m_key.isEmpty();
    if (m_key.isEmpty())
        return;
    const QString header = m_store.read(Sections::MailJournal, m_key);
    const qsizetype bar = header.indexOf(QLatin1Char('|'));
    // message ids of another generation mean nothing now
    const bool current = bar >= 0 && header.left(bar) == m_generation;
    // Settled means nothing follows the bar: with generation 7, "7|" is settled, while "7|a=2"
    // still has a count to move out. A missing header gives bar -1 and is not current.
    m_settled = current && bar == header.size() - 1;
    if (current) {
        for (const QString& entry : header.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int steps = entry.section(QLatin1Char('='), 1).toInt(&ok);
            if (ok)
                m_steps.insert(entry.section(QLatin1Char('='), 0, 0), steps);
        }
    }
    for (const QString& id : m_store.keys(recordSection())) {
        bool ok = false;
        const int steps = m_store.read(recordSection(), id).toInt(&ok);
        // Only collected here; keepOnly removes them from the store.
        if (!current || !ok) {
            m_stale.insert(id);
            continue;
        }
        m_steps.insert(id, steps);
        m_stored.insert(id);
    }
}

void MailJournal::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    // records listed inline get keys of their own before the list goes
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it) {
        if (!m_stored.contains(it.key())) {
            m_store.write(recordSection(), it.key(), QString::number(it.value()));
            m_stored.insert(it.key());
        }
    }
    m_store.write(Sections::MailJournal, m_key, m_generation + QLatin1Char('|'));
}

void MailJournal::drop(const QString& id)
{
    m_steps.remove(id);
    if (m_stored.remove(id))
        m_store.removeKey(recordSection(), id);
}

void MailJournal::keepOnly(const QStringList& ids)
{
    const QSet<QString> present(ids.cbegin(), ids.cend());
    QStringList gone;
    // Collected first, because drop removes from m_steps and would upset this loop.
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it)
        if (!present.contains(it.key()))
            gone << it.key();
    if (gone.isEmpty() && m_stale.isEmpty())
        return;
    if (m_key.isEmpty()) {
        for (const QString& id : gone)
            m_steps.remove(id);
        return;
    }
    // These go before settle writes the header, or the new generation would make them look current
    // at the next load.
    for (const QString& id : std::as_const(m_stale))
        m_store.removeKey(recordSection(), id);
    m_stale.clear();
    for (const QString& id : gone)
        drop(id);
    settle();
}

void MailJournal::record(const QString& id, int steps)
{
    if (m_key.isEmpty()) {
        m_steps.insert(id, steps);
        return;
    }
    settle();
    m_steps.insert(id, steps);
    m_store.write(recordSection(), id, QString::number(steps));
    m_stored.insert(id);
}

void MailJournal::forget(const QStringList& ids)
{
    if (m_key.isEmpty()) {
        for (const QString& id : ids)
            m_steps.remove(id);
        return;
    }
    for (const QString& id : ids)
        drop(id);
    // After the drops, so that a forgotten inline entry gets no record.
    settle();
}
