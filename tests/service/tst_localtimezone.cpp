#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakeMailbox.h"
#include "FakePrompts.h"
#include "LocalTimeZone.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Service.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

// The zone as glibc itself reads it: the offset of a moment in winter.
static long offsetAt(time_t moment)
{
    tm local{};
    localtime_r(&moment, &local);
    return local.tm_gmtoff;
}

class TestLocalTimeZone : public QObject {
    Q_OBJECT

private slots:
    void followsANewZone();
    void leavesAGivenTzAlone();
    void serviceFollowsOnceASecond();
};

// timedatectl replaces the link; the next follow() makes glibc read the new zone, and only then.
void TestLocalTimeZone::followsANewZone()
{
    if (!QFile::exists("/usr/share/zoneinfo/Europe/Tallinn") || !QFile::exists("/usr/share/zoneinfo/Asia/Tokyo"))
        QSKIP("no zoneinfo");
    qunsetenv("TZ");
    QTemporaryDir dir;
    const QString link = dir.filePath("localtime");
    QVERIFY(QFile::link("/usr/share/zoneinfo/Europe/Tallinn", link));
    const time_t winter = 1'767'225'600; // 2026-01-01 00:00 UTC
    LocalTimeZone zone(QFile::encodeName(link));
    QVERIFY(zone.fix());
    QCOMPARE(offsetAt(winter), 7200L);
    QVERIFY(!zone.follow());

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("/usr/share/zoneinfo/Asia/Tokyo", link));
    QCOMPARE(offsetAt(winter), 7200L); // read once: glibc has not looked again
    QVERIFY(zone.follow());
    QCOMPARE(offsetAt(winter), 9 * 3600L);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(winter).offsetFromUtc(), 9 * 3600); // Qt's local time reads glibc's
    QVERIFY(!zone.follow());

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("/usr/share/zoneinfo/Europe/Tallinn", link));
    QVERIFY(zone.follow());
    QCOMPARE(offsetAt(winter), 7200L);
    qunsetenv("TZ");
}

void TestLocalTimeZone::leavesAGivenTzAlone()
{
    qputenv("TZ", "Asia/Tokyo");
    LocalTimeZone zone;
    QVERIFY(!zone.fix());
    QCOMPARE(qgetenv("TZ"), QByteArray("Asia/Tokyo"));
    QVERIFY(!zone.follow());
    qunsetenv("TZ");
}

// Both programs follow the zone through the service: every hundredth tick looks at the file, and only
// a changed file is read again and told.
void TestLocalTimeZone::serviceFollowsOnceASecond()
{
    if (!QFile::exists("/usr/share/zoneinfo/Europe/Tallinn") || !QFile::exists("/usr/share/zoneinfo/Asia/Tokyo"))
        QSKIP("no zoneinfo");
    qunsetenv("TZ");
    QTemporaryDir dir;
    const QString link = dir.filePath("localtime");
    QVERIFY(QFile::link("/usr/share/zoneinfo/Europe/Tallinn", link));
    const time_t winter = 1'767'225'600;
    LocalTimeZone zone(QFile::encodeName(link));
    QVERIFY(zone.fix());

    MemoryStore store;
    BoxSimulator box;
    ManualClock clock;
    FakeMailbox mailbox;
    DisplayRecorder display;
    FakePrompts prompts;
    Service service(store, box, clock, mailbox, display, prompts);
    int told = 0;
    service.followZone(zone, [&told] { ++told; });
    service.start();
    clock.advance(2000);
    QCOMPARE(told, 0);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("/usr/share/zoneinfo/Asia/Tokyo", link));
    clock.advance(980);
    QCOMPARE(told, 0);
    QCOMPARE(offsetAt(winter), 7200L);
    clock.advance(20);
    QCOMPARE(told, 1);
    QCOMPARE(offsetAt(winter), 9 * 3600L);
    clock.advance(5000);
    QCOMPARE(told, 1);
    service.program.unload();
    qunsetenv("TZ");
}

QTEST_GUILESS_MAIN(TestLocalTimeZone)
#include "tst_localtimezone.moc"
