#include "QSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static std::unique_ptr<QSettings> openSettings(const QString& iniPath)
{
    if (iniPath.isEmpty())
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Sorvik"),
                                           QStringLiteral("Sorvik"));
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

QSettingsStore::QSettingsStore() : QSettingsStore(QString()) {}

QSettingsStore::QSettingsStore(const QString& iniPath) : m_settings(openSettings(iniPath)) { init(); }

QSettingsStore::~QSettingsStore() { flush(); }

void QSettingsStore::init()
{
    m_settings->setFallbacksEnabled(false);
    restrictPermissions();
    m_written = fileIdentity();
}

// QSettings replaces the file through a temporary copy that takes over the old file's permissions,
// so creating it owner-only once keeps it so.
void QSettingsStore::restrictPermissions()
{
    const QString path = m_settings->fileName();
    if (m_settings->format() != QSettings::IniFormat && !path.startsWith(QLatin1Char('/')))
        return; // registry or another non-file store
    const QFileInfo info(path);
    if (info.isDir())
        return;
    QDir().mkpath(info.absolutePath());
    QFile file(path);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.close();
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

static QString fullKey(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }

QString QSettingsStore::read(const QString& section, const QString& key, const QString& defaultValue)
{
    const auto pending = m_pendingDeletes.constFind(section);
    if (pending != m_pendingDeletes.cend() && pending->contains(key))
        return defaultValue;
    const QVariant v = m_settings->value(fullKey(section, key));
    return v.isValid() ? v.toString() : defaultValue;
}

bool QSettingsStore::write(const QString& section, const QString& key, const QString& value)
{
    const QString full = fullKey(section, key);
    // written again within the event that deleted it: the key stays, so nothing needs to change on disk
    const auto pending = m_pendingDeletes.find(section);
    if (pending != m_pendingDeletes.end())
        pending->remove(key);
    const QVariant stored = m_settings->value(full);
    if (stored.isValid() && stored.toString() == value && stored.typeId() == QMetaType::QString)
        return m_settings->status() != QSettings::AccessError; // isWritable() opens the file: not for nothing
    m_settings->setValue(full, value);
    m_unwritten = true;
    // A format error of the file as read stays in status() for good, yet the value is kept and the whole
    // file is written again at the next sync; only a store that cannot be written refuses it.
    return m_settings->status() != QSettings::AccessError && m_settings->isWritable();
}

// QSettings can remove a key of a section only by naming it: an empty name ("=1" in the file) names the
// section itself and would remove every key of it, and a slash names another group. Such keys are left
// where they are; nothing reads them.
static bool removableKey(const QString& key)
{
    return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

QStringList QSettingsStore::storedKeys(const QString& section) const
{
    m_settings->beginGroup(section);
    const QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    return keys;
}

bool QSettingsStore::deleteSection(const QString& section)
{
    QSet<QString>& pending = m_pendingDeletes[section];
    bool existed = false;
    for (const QString& key : storedKeys(section)) {
        if (removableKey(key) && !pending.contains(key)) {
            pending.insert(key);
            existed = true;
        }
    }
    if (pending.isEmpty())
        m_pendingDeletes.remove(section);
    else
        scheduleFinish();
    return existed;
}

QStringList QSettingsStore::keys(const QString& section)
{
    QStringList keys = storedKeys(section);
    const auto pending = m_pendingDeletes.constFind(section);
    if (pending != m_pendingDeletes.cend())
        keys.removeIf([&](const QString& key) { return pending->contains(key); });
    return keys;
}

bool QSettingsStore::removeKey(const QString& section, const QString& key)
{
    if (!removableKey(key))
        return false;
    const auto pending = m_pendingDeletes.find(section);
    if (pending != m_pendingDeletes.end())
        pending->remove(key);
    const QString full = fullKey(section, key);
    if (m_settings->contains(full)) {
        m_settings->remove(full);
        m_unwritten = true;
    }
    return m_settings->status() != QSettings::AccessError && m_settings->isWritable();
}

void QSettingsStore::scheduleFinish()
{
    if (m_finishScheduled)
        return;
    m_finishScheduled = true;
    QMetaObject::invokeMethod(this, &QSettingsStore::finishDeletes, Qt::QueuedConnection);
}

void QSettingsStore::finishDeletes()
{
    m_finishScheduled = false;
    for (auto it = m_pendingDeletes.cbegin(); it != m_pendingDeletes.cend(); ++it) {
        for (const QString& key : it.value())
            m_settings->remove(fullKey(it.key(), key));
        if (!it.value().isEmpty())
            m_unwritten = true;
    }
    m_pendingDeletes.clear();
}

void QSettingsStore::flush() { commit(); }

QSettingsStore::FileIdentity QSettingsStore::fileIdentity() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_settings->fileName()).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool QSettingsStore::commit()
{
    finishDeletes();
    if (!m_unwritten)
        return true;
    // a failed sync keeps its changes pending, and the next one writes them
    m_settings->sync();
    const FileIdentity now = fileIdentity();
    if (now == m_written)
        return false;
    m_written = now;
    m_unwritten = false;
    syncFolder();
    return true;
}

// QSettings syncs the new file's data before renaming it over the old one; the rename itself is on disk
// only once the folder is synced too, and until then a power cut may bring back the old file.
void QSettingsStore::syncFolder() const
{
    const QByteArray folder = QFile::encodeName(QFileInfo(m_settings->fileName()).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
