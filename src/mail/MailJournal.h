#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class SettingsStore;

// How far each unread message's body has run: message id -> steps done (a step is a command, then the
// confirmation), Done once the whole body ran. Kept in the store per mailbox, so that a poll cut short
// resumes in the next one without running anything twice.
class MailJournal {
public:
    static constexpr int Done = -1;

    explicit MailJournal(SettingsStore& store);

    // Reads the record of a mailbox; one of another id generation, or a mailbox without a name, gives
    // none. Without a name nothing is stored either.
    void load(const QString& mailboxName, const QString& generation);
    // Drops the records of messages no longer among these (the unread ones); stores only when any went.
    void keepOnly(const QStringList& ids);
    // Steps done of a message; 0 for one without a record.
    int stepsDone(const QString& id) const { return m_steps.value(id, 0); }
    void record(const QString& id, int steps);
    // What is gone from the mailbox needs no record.
    void forget(const QStringList& ids);

private:
    void save();

    SettingsStore& m_store;
    QString m_key;
    QString m_generation;
    QMap<QString, int> m_steps;
};
