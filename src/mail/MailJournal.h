#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "StoreKeys.h"

class SettingsStore;

// How far each unread message's body has run: message id -> steps done (a step is a command, then the
// confirmation), Done once the whole body ran. Kept in the store per mailbox, so that a poll cut short
// resumes in the next one without running anything twice.
//
// The mailbox's key ("<generation>|") in "Postipäevik", and one key per message (id = steps) in a section of
// the mailbox's own ("Postipäevik <mailbox key>"), so a record costs one short key's write however many
// messages the poll holds. A mailbox key that still lists its records inline ("<generation>|<id>=<steps>;")
// is read too, and rewritten at the first change.
class MailJournal {
public:
    static constexpr int Done = -1;

    explicit MailJournal(SettingsStore& store);

    // Reads the records of a mailbox; those of another id generation, or a mailbox without a name, give
    // none. Without a name nothing is stored either.
    void load(const QString& mailboxName, const QString& generation);
    // Drops the records of messages no longer among these (the unread ones), and those of another
    // generation; writes only when any went.
    void keepOnly(const QStringList& ids);
    // Steps done of a message; 0 for one without a record.
    int stepsDone(const QString& id) const { return m_steps.value(id, 0); }
    void record(const QString& id, int steps);
    // What is gone from the mailbox needs no record.
    void forget(const QStringList& ids);

private:
    QString recordSection() const { return Sections::MailJournal + QLatin1Char(' ') + m_key; }
    // The mailbox key names this generation, and no record is listed inline any more.
    void settle();
    void drop(const QString& id);

    SettingsStore& m_store;
    QString m_key;
    QString m_generation;
    QMap<QString, int> m_steps;
    // ids that have a key of their own in the store
    QSet<QString> m_stored;
    // ids whose records mean nothing now (another generation, unreadable)
    QSet<QString> m_stale;
    bool m_settled = false;
};
