#pragma once

#include <QString>
#include <QStringList>

// The per-user store: sections of keys with text values, all under the application "Sorvik".
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored text, or defaultValue when the key or its section does not exist.
    virtual QString read(const QString& section, const QString& key, const QString& defaultValue = {}) = 0;
    // Creates section and key as needed; false when the store could not take the value.
    virtual bool write(const QString& section, const QString& key, const QString& value) = 0;
    // Removes the section with all its keys; false when there was no such section.
    virtual bool deleteSection(const QString& section) = 0;
    // The keys of a section, in no particular order.
    virtual QStringList keys(const QString& section) = 0;
    // Removes one key; false when the store could not remove it.
    virtual bool removeKey(const QString& section, const QString& key) = 0;
    // What was written is on disk now; false when it could not be written (a full disk): it stays
    // pending, and the next commit tries again.
    virtual bool commit() { return true; }
};
