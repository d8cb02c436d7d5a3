#include "ProgramFixture.h"

#include <QTest>

class TestSchedule : public QObject {
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void putUnderAutomaticInsideTheSecond();
    void everyTickSendsAndSaves();
    void labels();
};

static const QDate today(2003, 12, 21);

void TestSchedule::matching_data()
{
    QTest::addColumn<int>("controlMode");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QStringList>("entries"); // "k|onTime|onDate|offTime|offDate"
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    const QDateTime seven(today, QTime(7, 0, 0));
    QTest::newRow("dated today switches on") << 1 << "0" << QStringList{"1|07:00:00|21.12.2003|0|0"} << seven << 0 << 1;
    QTest::newRow("dated, the next day nothing")
        << 1 << "0" << QStringList{"1|07:00:00|21.12.2003|0|0"} << seven.addDays(1) << 0 << 0;
    QTest::newRow("daily, any day, unset date")
        << 1 << "1" << QStringList{"1|07:00:00|0|0|0"} << seven.addDays(5) << 0 << 1;
    QTest::newRow("manual never switched") << 0 << "1" << QStringList{"1|07:00:00|21.12.2003|0|0"} << seven << 0 << 0;
    QTest::newRow("one second later nothing")
        << 1 << "0" << QStringList{"1|07:00:00|21.12.2003|0|0"} << seven.addSecs(1) << 0 << 0;
    QTest::newRow("on and off of one slot: off wins")
        << 1 << "1" << QStringList{"4|12:00:00|0|12:00:00|0"} << QDateTime(today, QTime(12, 0)) << 1 << 0;
    QTest::newRow("off in slot 2, on in slot 3: on")
        << 1 << "0" << QStringList{"2|0|0|12:00:00|21.12.2003", "3|12:00:00|21.12.2003|0|0"}
        << QDateTime(today, QTime(12, 0)) << 0 << 1;
    QTest::newRow("on in slot 2, off in slot 3: off")
        << 1 << "0" << QStringList{"2|12:00:00|21.12.2003|0|0", "3|0|0|12:00:00|21.12.2003"}
        << QDateTime(today, QTime(12, 0)) << 1 << 0;
    QTest::newRow("last second of the day")
        << 1 << "0" << QStringList{"1|23:59:59|21.12.2003|0|0"} << QDateTime(today, QTime(23, 59, 59)) << 0 << 1;
    QTest::newRow("midnight") << 1 << "0" << QStringList{"1|00:00:00|22.12.2003|0|0"}
                              << QDateTime(today.addDays(1), QTime(0, 0)) << 0 << 1;
    QTest::newRow("time stored with a date in front")
        << 1 << "0" << QStringList{"1|21.12.2003 07:05:00|21.12.2003|0|0"} << QDateTime(today, QTime(7, 5)) << 0 << 1;
    QTest::newRow("past date never again") << 1 << "0" << QStringList{"1|07:00:00|20.12.2003|0|0"} << seven << 0 << 0;
    QTest::newRow("dated off today") << 1 << "0" << QStringList{"1|0|0|07:00:00|21.12.2003"} << seven << 1 << 0;
    QTest::newRow("daily flag governs the off entry too")
        << 1 << "1" << QStringList{"1|0|0|07:00:00|0"} << seven << 1 << 0;
    QTest::newRow("empty entry never matches") << 1 << "1" << QStringList{"1||||"} << seven << 0 << 0;
    QTest::newRow("unset time 0 never matches 00:00:00")
        << 1 << "1" << QStringList{"1|0|0|0|0"} << QDateTime(today, QTime(0, 0)) << 0 << 0;
    QTest::newRow("a date that is no date") << 1 << "0" << QStringList{"1|07:00:00|32.12.2003|0|0"} << seven << 0 << 0;
}

void TestSchedule::matching()
{
    QFETCH(int, controlMode);
    QFETCH(QString, daily);
    QFETCH(QStringList, entries);
    QFETCH(QDateTime, now);
    QFETCH(int, before);
    QFETCH(int, after);

    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set("Väljundid", "Väljundid 2", QString::number(before));
    f.store.set("Juhtimine", "Juhtimine 2", QString::number(controlMode));
    f.store.set("Sisseajad", numberedKey("Sisseaeg", switchingKeyNumber(2, 21)), daily);
    for (const QString& slot : entries) {
        const QStringList p = slot.split('|');
        const int k = p[0].toInt();
        f.store.set("Sisseajad", numberedKey("Sisseaeg", switchingKeyNumber(2, 2 * k - 1)), p[1]);
        f.store.set("Sisseajad", numberedKey("Sisseaeg", switchingKeyNumber(2, 2 * k)), p[2]);
        f.store.set("Väljaajad", numberedKey("Väljaaeg", switchingKeyNumber(2, 2 * k - 1)), p[3]);
        f.store.set("Väljaajad", numberedKey("Väljaaeg", switchingKeyNumber(2, 2 * k)), p[4]);
    }
    f.clock.set(now.addMSecs(-5));
    f.start();
    QCOMPARE(f.box.relay(2), before == 1);
    f.clock.advance(10); // one tick inside the second
    QCOMPARE(f.box.relay(2), after == 1);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 2"), QString::number(after));
    QCOMPARE(f.display.caption[2], QString(after == 1 ? "V" : "S"));
    for (int n : {1, 3, 4, 5, 6, 7, 8})
        QVERIFY(!f.box.relay(n));
}

void TestSchedule::putUnderAutomaticInsideTheSecond()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.clock.set(QDateTime(today, QTime(6, 59, 59, 995)));
    f.start();
    f.setSlot(4, 1, "07:00:00", "21.12.2003", "0", "0");
    f.t.TimesDefined[4] = 1;
    f.clock.advance(400); // ticks through 07:00:00.395 under manual control
    QVERIFY(!f.box.relay(4));
    f.program.autoToggle(4);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 4"), QString("1"));
    f.clock.advance(10);
    QVERIFY(f.box.relay(4));
    QCOMPARE(f.store.value("Väljundid", "Väljundid 4"), QString("1"));
}

void TestSchedule::everyTickSendsAndSaves()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    const int latches = f.box.latches;
    f.store.deleteSection("Väljundid");
    f.clock.advance(100);
    QCOMPARE(f.box.latches - latches, 10);
    QCOMPARE(f.store.keyCount("Väljundid"), 8);
    // a box that lost its register shows the table again within one tick
    f.t.OutputState[6] = 1;
    f.clock.advance(10);
    QVERIFY(f.box.relay(6));
}

void TestSchedule::labels()
{
    QLocale::setDefault(QLocale(QLocale::Estonian));
    ProgramFixture f;
    f.prepareCompleteStore();
    f.clock.set(QDateTime(today, QTime(22, 28, 49, 995)));
    f.start();
    QCOMPARE(f.display.date, QString("AJUPESU..."));
    f.clock.advance(10);
    QCOMPARE(f.display.clock, QString("22:28:50"));
    // the month abbreviation comes from the user's locale
    QCOMPARE(f.display.date, QString(" 21. dets. 2003"));
    QCOMPARE(dateLabelText(QDate(2003, 1, 5)).left(4), QString(" 5. "));
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
