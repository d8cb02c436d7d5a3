#pragma once

#include "SettingsStore.h"

#include <QMap>
#include <QSet>

// In-memory SettingsStore that can be told to fail any operation.
class MemoryStore : public SettingsStore {
public:
    // Commit fails as a full disk does: what was written stays in memory, pending, until a commit succeeds.
    enum class Op { Read, Write, Delete, Commit };

    QString read(const QString& section, const QString& key, const QString& defaultValue = {}) override;
    bool write(const QString& section, const QString& key, const QString& value) override;
    bool deleteSection(const QString& section) override;
    bool commit() override;
    QStringList keys(const QString& section) override;
    // Counts as a deletion and fails with it.
    bool removeKey(const QString& section, const QString& key) override;

    // Fails every call of the operation (for one section, or any section when it is empty).
    void failOn(Op op, const QString& section = {});
    // Fails writes of one key only.
    void failWrite(const QString& section, const QString& key);
    void clearFailures();

    bool has(const QString& section, const QString& key) const;
    QString value(const QString& section, const QString& key) const;
    // What the last successful commit left on the disk.
    QString committedValue(const QString& section, const QString& key) const;
    // Something written since the last successful commit.
    bool uncommitted() const { return m_data != m_committed; }
    int commitCount = 0;
    int keyCount(const QString& section) const;
    int sectionCount() const;
    QStringList sections() const;
    void set(const QString& section, const QString& key, const QString& value) { m_data[section][key] = value; }
    void remove(const QString& section, const QString& key);

    int writeCount = 0;
    int deleteCount = 0;
    // Sections in the order they were written to, one entry per write.
    QStringList writeLog;

private:
    bool fails(Op op, const QString& section) const;

    QMap<QString, QMap<QString, QString>> m_data;
    QMap<QString, QMap<QString, QString>> m_committed;
    QSet<QPair<int, QString>> m_failures;
    QSet<QString> m_failingKeys;
};
