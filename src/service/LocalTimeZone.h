#pragma once

#include <QByteArray>
#include <sys/types.h>

// The C library's local time without a look at the zone file on every conversion. With TZ unset,
// glibc checks /etc/localtime at every tzset(), and Qt calls it at every local-time conversion: two
// stat() calls per tick. fix() names the file in TZ once, so glibc reads it once; follow(), called about
// once a second, notices a new zone (timedatectl replaces the file or its link) and makes glibc read it
// again, by naming the same file the other way (":/etc/localtime" and ":/./etc/localtime").
class LocalTimeZone {
public:
    // The zone file: the system's, or another for tests.
    explicit LocalTimeZone(QByteArray file = "/etc/localtime") : m_file(std::move(file)) {}

    // Before any thread starts: setenv() is not safe beside a getenv() of another thread. False when TZ
    // was set already, by the user or the unit: that is then left alone.
    bool fix();
    // True when the zone file changed and was read again.
    bool follow();

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 modifiedNs = 0;
        QByteArray target;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const;
    void name(bool colon);

    QByteArray m_file;
    bool m_fixed = false;
    bool m_colon = true;
    Identity m_seen;
};
