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

    // Removes what deleted sections left over and writes the file now.
    void flush() override;

private:
    void init();
    void restrictPermissions();
    void scheduleFinish();
    void finishDeletes();
    QStringList storedKeys(const QString& section) const;

    std::unique_ptr<QSettings> m_settings;
    // section -> keys that a deletion in this event has not yet seen written again
    QHash<QString, QSet<QString>> m_pendingDeletes;
    bool m_finishScheduled = false;
};
