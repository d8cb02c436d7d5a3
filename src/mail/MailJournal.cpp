#include "MailJournal.h"

#include "SettingsStore.h"
#include "StoreKeys.h"

#include <QCryptographicHash>

MailJournal::MailJournal(SettingsStore& store) : m_store(store) {}

void MailJournal::load(const QString& mailboxName, const QString& generation)
{
    m_steps.clear();
    m_generation = generation;
    m_key = mailboxName.isEmpty()
                ? QString()
                : QString::fromLatin1(QCryptographicHash::hash(mailboxName.toUtf8(), QCryptographicHash::Sha1).toHex());
    if (m_key.isEmpty())
        return;
    // "<generation>|<id>=<steps>;..." with steps -1 for a message whose whole body ran
    const QString value = m_store.read(Sections::MailJournal, m_key);
    const qsizetype bar = value.indexOf(QLatin1Char('|'));
    if (bar < 0 || value.left(bar) != m_generation)
        return; // message ids of another generation mean nothing now
    for (const QString& entry : value.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int steps = entry.section(QLatin1Char('='), 1).toInt(&ok);
        if (ok)
            m_steps.insert(entry.section(QLatin1Char('='), 0, 0), steps);
    }
}

void MailJournal::keepOnly(const QStringList& ids)
{
    QMap<QString, int> present;
    for (const QString& id : ids)
        if (m_steps.contains(id))
            present.insert(id, m_steps.value(id));
    if (present != m_steps) {
        m_steps = present;
        save();
    }
}

void MailJournal::record(const QString& id, int steps)
{
    m_steps.insert(id, steps);
    save();
}

void MailJournal::forget(const QStringList& ids)
{
    for (const QString& id : ids)
        m_steps.remove(id);
    save();
}

void MailJournal::save()
{
    if (m_key.isEmpty())
        return;
    QString value = m_generation + QLatin1Char('|');
    for (auto it = m_steps.cbegin(); it != m_steps.cend(); ++it)
        value += it.key() + QLatin1Char('=') + QString::number(it.value()) + QLatin1Char(';');
    m_store.write(Sections::MailJournal, m_key, value);
}
