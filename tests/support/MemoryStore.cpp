/*
 * Keeps settings in nested maps, section then key, and lets a test make chosen operations fail.
 * The overridden operations consult fails() and leave the data untouched when it says so. Changes
 * go to a working map, which a successful commit copies whole into a second one. The test's own
 * accessors bypass failures and counters.
 */
#include "MemoryStore.h"

bool MemoryStore::fails(Op op, const QString& section) const
{
    // An empty section in the set matches every section: failOn(Op::Write) blocks all writes.
    return m_failures.contains({int(op), QString()}) || m_failures.contains({int(op), section});
}

QString MemoryStore::read(const QString& section, const QString& key, const QString& defaultValue)
{
    if (fails(Op::Read, section))
        return defaultValue;
    const auto s = m_data.constFind(section);
    if (s == m_data.cend())
        return defaultValue;
    const auto k = s->constFind(key);
    return k == s->cend() ? defaultValue : *k;
}

bool MemoryStore::write(const QString& section, const QString& key, const QString& value)
{
    if (fails(Op::Write, section) || m_failingKeys.contains(section + QLatin1Char('/') + key))
        return false;
    ++writeCount;
    writeLog << section;
    m_data[section][key] = value;
    return true;
}

bool MemoryStore::deleteSection(const QString& section)
{
    if (fails(Op::Delete, section))
        return false;
    // Counted even when the section does not exist, though the result is then false.
    ++deleteCount;
    return m_data.remove(section) > 0;
}

QStringList MemoryStore::keys(const QString& section)
{
    if (fails(Op::Read, section))
        return {};
    return m_data.value(section).keys();
}

bool MemoryStore::removeKey(const QString& section, const QString& key)
{
    if (fails(Op::Delete, section))
        return false;
    // An absent key still counts and returns true.
    ++deleteCount;
    remove(section, key);
    return true;
}

bool MemoryStore::commit()
{
    // Counts attempts, failed ones included, unlike writeCount.
    ++commitCount;
    if (fails(Op::Commit, {}))
        return false;
    m_committed = m_data;
    return true;
}

QString MemoryStore::committedValue(const QString& section, const QString& key) const
{
    return m_committed.value(section).value(key);
}

void MemoryStore::failOn(Op op, const QString& section) { m_failures.insert({int(op), section}); }

void MemoryStore::failWrite(const QString& section, const QString& key)
{
    m_failingKeys.insert(section + QLatin1Char('/') + key);
}

void MemoryStore::clearFailures()
{
    m_failures.clear();
    m_failingKeys.clear();
}

bool MemoryStore::has(const QString& section, const QString& key) const
{
    return m_data.contains(section) && m_data[section].contains(key);
}

QString MemoryStore::value(const QString& section, const QString& key) const
{
    return m_data.value(section).value(key);
}

int MemoryStore::keyCount(const QString& section) const { return int(m_data.value(section).size()); }

int MemoryStore::sectionCount() const { return int(m_data.size()); }

QStringList MemoryStore::sections() const { return m_data.keys(); }

void MemoryStore::remove(const QString& section, const QString& key)
{
    // Without this check, operator[] would create an empty section, which sections() would then
    // list.
    if (m_data.contains(section))
        m_data[section].remove(key);
}
