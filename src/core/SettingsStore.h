#pragma once

#include <QString>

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
    // Writes what was stored so far to disk now (a store without a disk has nothing to do).
    virtual void flush() {}
};
