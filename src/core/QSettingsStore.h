#pragma once

#include "SettingsStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <memory>

// SettingsStore on QSettings.
//
// QSettings rewrites and syncs its whole file for every change batch, unchanged values included, and the
// clock rewrites the output states a hundred times a second. So a write of the value already stored is
// skipped, and a deleted section is only marked: its keys that are written again within the same event
// stay in place, and only those left over are removed when control returns to the event loop. A section
// deleted and rewritten unchanged thus costs no disk write, and the file never holds half a section.
class QSettingsStore : public QObject, public SettingsStore {
    Q_OBJECT
public:
    // The user's native store of the application "Sorvik".
    QSettingsStore();
    // An INI file at the given path (sorvikd --store, tests, benchmarks); an empty path is the native store.
    explicit QSettingsStore(const QString& iniPath);
    ~QSettingsStore() override;

    QString read(const QString& section, const QString& key, const QString& defaultValue = {}) override;
    bool write(const QString& section, const QString& key, const QString& value) override;
    bool deleteSection(const QString& section) override;
    QStringList keys(const QString& section) override;
    bool removeKey(const QString& section, const QString& key) override;

    bool commit() override;

    // Removes what deleted sections left over and writes the file now.
    void flush();

private:
    void init();
    void restrictPermissions();
    void scheduleFinish();
    void finishDeletes();
    QStringList storedKeys(const QString& section) const;

    // The file as the last write that reached it left it: QSettings replaces it whole, so a new file
    // (device, inode, time) means a sync got through. Its status() tells nothing after one failure:
    // AccessError stays for good, while later syncs succeed.
    struct FileIdentity {
        quint64 device = 0, inode = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity fileIdentity() const;
    void syncFolder() const;

    std::unique_ptr<QSettings> m_settings;
    FileIdentity m_written;
    // Something was set or removed since the file was last seen written.
    bool m_unwritten = false;
    // section -> keys that a deletion in this event has not yet seen written again
    QHash<QString, QSet<QString>> m_pendingDeletes;
    bool m_finishScheduled = false;
};
