#include "LocalTimeZone.h"

#include <QFile>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

LocalTimeZone::Identity LocalTimeZone::identity() const
{
    const char* zoneFile = m_file.constData();
    Identity id;
    struct stat st {};
    if (::stat(zoneFile, &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    char target[4096];
    const ssize_t n = ::readlink(zoneFile, target, sizeof target);
    if (n > 0)
        id.target = QByteArray(target, int(n));
    return id;
}

bool LocalTimeZone::fix()
{
    if (!qEnvironmentVariableIsEmpty("TZ"))
        return false;
    m_seen = identity();
    name(true);
    m_fixed = true;
    return true;
}

bool LocalTimeZone::follow()
{
    if (!m_fixed)
        return false;
    const Identity now = identity();
    if (now == m_seen)
        return false;
    m_seen = now;
    // glibc reads the file again only when TZ reads differently from its last tzset(). An existing
    // variable's value is replaced in place, so a getenv() elsewhere sees the old or the new text.
    name(!m_colon);
    return true;
}

void LocalTimeZone::name(bool colon)
{
    m_colon = colon;
    // glibc drops the colon before it compares; "/./" names the same file with other text
    ::setenv("TZ", (colon ? ":" + m_file : ":/." + m_file).constData(), 1);
    ::tzset();
}
