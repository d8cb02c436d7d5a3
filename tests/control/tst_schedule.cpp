/*
 * Runs the switching schedule against a fake clock and checks which output state, frames, saves
 * and log lines result. Each test stores entries and modes first, then sets the clock, usually 5
 * ms before a full second, and calls start(), so that advancing 10 ms gives one tick just inside
 * that second. Moving the clock with set() runs no tick, which is how stalls, suspends and a clock
 * set back are played; advance() runs the ticks on its way. Some tests also connect a real
 * EventLog in a temporary directory, to see which gaps in time are logged.
 */
#include "EventLog.h"
#include "ProgramFixture.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestSchedule : public QObject {
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void putUnderAutomaticInsideTheSecond();
    void everyTickSendsAndSaves();
    void localTimeOnceASecond();
    void changedInsideTheSecond_data();
    void changedInsideTheSecond();
    void strobeUnderTheScheduleInItsSecond();
    void labels();
    void catchUp_data();
    void catchUp();
    void clockSetBackMatchesAgain();
    void strobesGoOnAcrossACatchUp();
    void nightsOfTheOffsetChange_data();
    void nightsOfTheOffsetChange();
};

// The rows are written around this day: entries dated 21.12.2003 are due today, those of
// 20.12.2003 are past and those of 22.12.2003 are still to come.
static const QDate today(2003, 12, 21);

// Stores switching entries of output n, each "k|onTime|onDate|offTime|offDate", for the start-up to read.
static void storeSlots(ProgramFixture& f, int n, const QStringList& entries)
{
    for (const QString& slot : entries) {
        // split() keeps empty parts, so "1||||" still gives five of them and p[4] exists. An entry
        // needs all four bars, with 0 or nothing for what is unset.
        const QStringList p = slot.split('|');
        const int k = p[0].toInt();
        f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(n, timeEntry(k))), p[1]);
        f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(n, dateEntry(k))), p[2]);
        f.store.set(Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(n, timeEntry(k))), p[3]);
        f.store.set(Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(n, dateEntry(k))), p[4]);
    }
}

// Clock jumps go to a real event log, as the program wires them.
static void logJumps(ProgramFixture& f, EventLog& log)
{
    QObject::connect(&f.program, &Program::clockJumped, &f.program,
                     [&log](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                         log.writeClockJump(from, to, lastDayOnly);
                     });
}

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
    // The program starts at 07:00:00.995 and its first tick comes at 07:00:01.005. The entry's
    // second has gone by without a tick, and what passed before the first tick is not caught up.
    QTest::newRow("one second later nothing")
        << 1 << "0" << QStringList{"1|07:00:00|21.12.2003|0|0"} << seven.addSecs(1) << 0 << 0;
    // Within one slot the off entry has the last word. The output starts on, so the expected 0
    // cannot be a state merely left over.
    QTest::newRow("on and off of one slot: off wins")
        << 1 << "1" << QStringList{"4|12:00:00|0|12:00:00|0"} << QDateTime(today, QTime(12, 0)) << 1 << 0;
    // Across slots the higher slot number decides when the times are equal: on in slot 3 beats off
    // in slot 2. The next row turns the two round and expects off.
    QTest::newRow("off in slot 2, on in slot 3: on")
        << 1 << "0" << QStringList{"2|0|0|12:00:00|21.12.2003", "3|12:00:00|21.12.2003|0|0"}
        << QDateTime(today, QTime(12, 0)) << 0 << 1;
    QTest::newRow("on in slot 2, off in slot 3: off")
        << 1 << "0" << QStringList{"2|12:00:00|21.12.2003|0|0", "3|0|0|12:00:00|21.12.2003"}
        << QDateTime(today, QTime(12, 0)) << 1 << 0;
    QTest::newRow("last second of the day")
        << 1 << "0" << QStringList{"1|23:59:59|21.12.2003|0|0"} << QDateTime(today, QTime(23, 59, 59)) << 0 << 1;
    // Starts at 23:59:59.995 on the 21st and ticks on the 22nd, so the entry matches only if date
    // and time are both read anew for the tick.
    QTest::newRow("midnight") << 1 << "0" << QStringList{"1|00:00:00|22.12.2003|0|0"}
                              << QDateTime(today.addDays(1), QTime(0, 0)) << 0 << 1;
    QTest::newRow("time stored with a date in front")
        << 1 << "0" << QStringList{"1|21.12.2003 07:05:00|21.12.2003|0|0"} << QDateTime(today, QTime(7, 5)) << 0 << 1;
    QTest::newRow("past date never again") << 1 << "0" << QStringList{"1|07:00:00|20.12.2003|0|0"} << seven << 0 << 0;
    QTest::newRow("dated off today") << 1 << "0" << QStringList{"1|0|0|07:00:00|21.12.2003"} << seven << 1 << 0;
    // There is a single daily flag for each output, stored among the on-times. Here the slot has
    // no on-time at all, and its undated off entry must still work.
    QTest::newRow("daily flag governs the off entry too")
        << 1 << "1" << QStringList{"1|0|0|07:00:00|0"} << seven << 1 << 0;
    QTest::newRow("empty entry never matches") << 1 << "1" << QStringList{"1||||"} << seven << 0 << 0;
    // The text 0 means that no time is set. Midnight has to be written 00:00:00, as in the
    // midnight row above, or an unused slot would switch the output every night.
    QTest::newRow("unset time 0 never matches 00:00:00")
        << 1 << "1" << QStringList{"1|0|0|0|0"} << QDateTime(today, QTime(0, 0)) << 0 << 0;
    // Day 32 must not roll over into the next month or count as undated; the entry simply never
    // matches.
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
    f.storeOutput(Sections::Outputs, 2, QString::number(before));
    f.storeOutput(Sections::Control, 2, QString::number(controlMode));
    // Key number 21 of an output holds its daily flag: "1" matches by time alone, "0" needs the
    // date as well.
    f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(2, 21)), daily);
    storeSlots(f, 2, entries);
    f.clock.set(now.addMSecs(-5));
    f.start();
    // Start-up must bring back the stored state before the schedule has any say, so that the next
    // check shows what the one tick changed.
    QCOMPARE(f.box.relay(2), before == 1);
    f.clock.advance(10); // one tick inside the second
    QCOMPARE(f.box.relay(2), after == 1);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 2"), QString::number(after));
    QCOMPARE(f.display.caption[2], QString(after == 1 ? "V" : "S"));
    // The entries belong to output 2. A mistake in the key numbers would show up as another relay
    // switching.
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
    // Without defined times autoToggle() would open the settings dialog instead of switching
    // straight to automatic.
    f.t.TimesDefined[4] = 1;
    f.clock.advance(400); // ticks through 07:00:00.395 under manual control
    QVERIFY(!f.box.relay(4));
    f.program.autoToggle(4);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 4"), QString("1"));
    // The second is 395 ms old by now. The on-time still takes effect, so a tick has to compare
    // the schedule throughout the second and not just when it begins.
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
    // Nothing switches in this test, so the eight keys can only come back if a tick saves the
    // outputs without waiting for a change.
    f.store.deleteSection("Väljundid");
    f.clock.advance(100);
    QCOMPARE(f.box.latches - latches, 10);
    QCOMPARE(f.store.keyCount("Väljundid"), 8);
    // a box that lost its register shows the table again within one tick
    f.t.OutputState[6] = 1;
    // Only the table is changed and no frame is sent by hand, so the relay can follow only through
    // the tick's own frame.
    f.clock.advance(10);
    QVERIFY(f.box.relay(6));
}

// The other 99 ticks of a second send the frame and save, and read no local time.
void TestSchedule::localTimeOnceASecond()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.clock.set(QDateTime(today, QTime(12, 0, 0, 5)));
    f.start();
    f.clock.advance(10); // the first tick reads the second it starts in
    const int latches = f.box.latches;
    f.clock.localReads = 0;
    // From 12:00:00.015 to 12:00:10.015 there are 1000 ticks but only ten new seconds, hence 1000
    // frames and 10 reads of local time.
    f.clock.advance(10000);
    QCOMPARE(f.box.latches - latches, 1000);
    QCOMPARE(f.clock.localReads, 10);
    QCOMPARE(f.display.clock, QString("12:00:10"));
    QCOMPARE(f.display.date, dateLabelText(today));
}

// Inside the second of an on-time, what changes an output under automatic control is switched over
// again by the next tick, as every tick of a matching second switches; a hand switch takes it out.
void TestSchedule::changedInsideTheSecond_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("on");
    QTest::newRow("mail switches it off") << "switchNow" << true;
    QTest::newRow("mail switches all off") << "switchAllNow" << true;
    QTest::newRow("mail adds the present second") << "addSwitchingTime" << true;
    QTest::newRow("a hand switch takes it out") << "manualToggle" << false;
}

void TestSchedule::changedInsideTheSecond()
{
    QFETCH(QString, change);
    QFETCH(bool, on);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Control, 4, "1");
    f.store.set(Sections::Defined, numberedKey(Sections::Defined, 4), "1");
    // the mail row's entry comes inside the second; the others are there from the start
    storeSlots(f, 4, {change == "addSwitchingTime" ? "1|08:00:00|21.12.2003|0|0" : "1|07:00:00|21.12.2003|0|0"});
    f.clock.set(QDateTime(today, QTime(6, 59, 59, 995)));
    f.start();
    f.clock.advance(300);
    // The clock stands at 07:00:00.295. The 07:00:00 entry has switched the output on already,
    // while the 08:00:00 entry of the addSwitchingTime row has not.
    QCOMPARE(f.box.relay(4), change != "addSwitchingTime");
    if (change == "switchNow")
        f.program.switchNow(4, false);
    else if (change == "switchAllNow")
        f.program.switchAllNow(false);
    else if (change == "addSwitchingTime")
        f.program.addSwitchingTime(4, true, "07:00:00", "21.12.2003");
    else
        f.program.manualToggle(4);
    // The output is off right after all four changes. Three of them switch it off; adding an entry
    // does not switch by itself and leaves that to the next tick.
    QVERIFY(!f.box.relay(4));
    f.clock.advance(10);
    QCOMPARE(f.box.relay(4), on);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 4"), QString(on ? "1" : "0"));
}

// A strobing output under automatic control is held by its on-time on every tick of that second, and
// the strobe goes on flipping it before and after.
void TestSchedule::strobeUnderTheScheduleInItsSecond()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Control, 5, "1");
    f.storeOutput(Sections::Mode, 5, "1");
    f.store.set(Sections::Defined, numberedKey(Sections::Defined, 5), "1");
    storeSlots(f, 5, {"1|07:00:00|21.12.2003|0|0"});
    f.clock.set(QDateTime(today, QTime(6, 59, 59, 3)));
    f.start();
    // Sets are enough here: a second with both states in it has seen the strobe flip, and one with
    // a single state was held throughout.
    QMap<int, QSet<bool>> seen; // per second of the minute: the states the ticks sent
    QObject::connect(&f.program, &Program::ticked, &f.program,
                     [&f, &seen] { seen[f.clock.now().time().second()] << f.box.relay(5); });
    // Runs from 06:59:59.003 to 07:00:02.003, which covers the second before the on-time, its own
    // and the one after. The single tick in second 2 is recorded but not checked.
    f.clock.advance(3000);
    QCOMPARE(seen.value(59), (QSet<bool>{false, true}));
    // Even one tick with the relay off would add false to the set, so the strobe must not get
    // through in this second at all.
    QCOMPARE(seen.value(0), QSet<bool>{true});
    QCOMPARE(seen.value(1), (QSet<bool>{false, true}));
}

void TestSchedule::labels()
{
    // The default locale holds for the whole process. It is set before the fixture so that the
    // labels are built with Estonian month names from the start.
    QLocale::setDefault(QLocale(QLocale::Estonian));
    ProgramFixture f;
    f.prepareCompleteStore();
    f.clock.set(QDateTime(today, QTime(22, 28, 49, 995)));
    f.start();
    // Start-up leaves this text in place of the date; the first tick replaces it.
    QCOMPARE(f.display.date, QString("AJUPESU..."));
    f.clock.advance(10);
    QCOMPARE(f.display.clock, QString("22:28:50"));
    // the month abbreviation comes from the user's locale
    QCOMPARE(f.display.date, QString(" 21. dets. 2003"));
    // The day has no leading zero: the 5th gives a space, "5." and a space, four characters in
    // all.
    QCOMPARE(dateLabelText(QDate(2003, 1, 5)).left(4), QString(" 5. "));
}

void TestSchedule::catchUp_data()
{
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QStringList>("entries"); // "k|onTime|onDate|offTime|offDate" of output 2
    QTest::addColumn<QDateTime>("lastTick");  // the last tick before the stall, in its second
    QTest::addColumn<QDateTime>("nextTick");  // the first tick after it
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("logged"); // the log's text afterwards

    const QDate tomorrow = today.addDays(1);
    // The ticks at 06:59:59 and 07:00:02 leave out 07:00:00 and 07:00:01. The on-time lies in the
    // first of these and is made up for at 07:00:02.
    QTest::newRow("3 s stall across an on-time")
        << "0" << QStringList{"1|07:00:00|21.12.2003|0|0"} << QDateTime(today, QTime(6, 59, 59))
        << QDateTime(today, QTime(7, 0, 2)) << 1
        << "12-21-2003; 07:00:02; Kell hüppas edasi: 3 s (12-21-2003 06:59:59 -> 12-21-2003 07:00:02)\r\n";
    // Both times fall in the gap and are taken in order, on at 08:00 and off at 08:15, so the
    // output ends off.
    QTest::newRow("suspend across an on-time and a later off-time")
        << "0" << QStringList{"1|08:00:00|21.12.2003|08:15:00|21.12.2003"} << QDateTime(today, QTime(7, 59))
        << QDateTime(today, QTime(8, 30)) << 0
        << "12-21-2003; 08:30:00; Kell hüppas edasi: 1860 s (12-21-2003 07:59:00 -> 12-21-2003 08:30:00)\r\n";
    QTest::newRow("off-time in one slot, later on-time in another")
        << "1" << QStringList{"1|0|0|08:15:00|0", "2|08:20:00|0|0|0"} << QDateTime(today, QTime(7, 59))
        << QDateTime(today, QTime(8, 30)) << 1
        << "12-21-2003; 08:30:00; Kell hüppas edasi: 1860 s (12-21-2003 07:59:00 -> 12-21-2003 08:30:00)\r\n";
    // The rule for a live tick holds in a catch-up too: within one slot and one second, off wins.
    QTest::newRow("on and off of one slot in the same missed second")
        << "1" << QStringList{"3|10:00:00|0|10:00:00|0"} << QDateTime(today, QTime(9, 59, 58))
        << QDateTime(today, QTime(10, 0, 1)) << 0
        << "12-21-2003; 10:00:01; Kell hüppas edasi: 3 s (12-21-2003 09:59:58 -> 12-21-2003 10:00:01)\r\n";
    // The missed second is matched with its own date, the 21st. Taking the date of the tick that
    // catches up, the 22nd, would lose the entry.
    QTest::newRow("yesterday 23:59:59 caught up after midnight")
        << "0" << QStringList{"1|23:59:59|21.12.2003|0|0"} << QDateTime(today, QTime(23, 59, 58))
        << QDateTime(tomorrow, QTime(0, 0, 1)) << 1
        << "12-22-2003; 00:00:01; Kell hüppas edasi: 3 s (12-21-2003 23:59:58 -> 12-22-2003 00:00:01)\r\n";
    // Catching up and logging have different limits: the one missed second is made up for, but a
    // step of 2 s writes nothing, while the 3 s rows are logged.
    QTest::newRow("2 s gap: caught up, not logged")
        << "0" << QStringList{"1|12:00:01|21.12.2003|0|0"} << QDateTime(today, QTime(12, 0, 0))
        << QDateTime(today, QTime(12, 0, 2)) << 1 << "";
    QTest::newRow("dated for another day: nothing")
        << "0" << QStringList{"1|12:00:01|22.12.2003|0|0"} << QDateTime(today, QTime(12, 0, 0))
        << QDateTime(today, QTime(12, 0, 5)) << 0
        << "12-21-2003; 12:00:05; Kell hüppas edasi: 5 s (12-21-2003 12:00:00 -> 12-21-2003 12:00:05)\r\n";
    // Only 24 hours back from 09:30 count, so 09:00 on the 21st is left out. Off at 20:00 and on
    // at 09:00 the next day remain, and the later one wins although its slot number is lower.
    QTest::newRow("daily times over more than a day: the latest decides")
        << "1" << QStringList{"1|09:00:00|0|0|0", "2|0|0|20:00:00|0"} << QDateTime(today, QTime(8, 0))
        << QDateTime(tomorrow, QTime(9, 30)) << 1
        << "12-22-2003; 09:30:00; Kell hüppas edasi: 91800 s (12-21-2003 08:00:00 -> 12-22-2003 09:30:00); "
           "järele tehti viimased 24 tundi\r\n";
    // The wall clock moves on by an hour and 3 s, but only 3 s have really passed, and that is
    // what is logged. The row relies on a time zone where the hour from 03:00 is missing that
    // night.
    QTest::newRow("across the spring-forward hour")
        << "1" << QStringList{"1|04:00:01|0|0|0"} << QDateTime(QDate(2003, 3, 30), QTime(2, 59, 59))
        << QDateTime(QDate(2003, 3, 30), QTime(4, 0, 2)) << 1
        << "03-30-2003; 04:00:02; Kell hüppas edasi: 3 s (03-30-2003 02:59:59 -> 03-30-2003 04:00:02)\r\n";
    // The gap is 25.5 hours, 91800 s. The entry at 09:00 on the 21st is 24.5 hours old and is
    // dropped; the log line says that only the last 24 hours were made up for.
    QTest::newRow("longer than a day: older times are not caught up")
        << "0" << QStringList{"1|09:00:00|21.12.2003|0|0"} << QDateTime(today, QTime(8, 0))
        << QDateTime(tomorrow, QTime(9, 30)) << 0
        << "12-22-2003; 09:30:00; Kell hüppas edasi: 91800 s (12-21-2003 08:00:00 -> 12-22-2003 09:30:00); "
           "järele tehti viimased 24 tundi\r\n";
    // The edge of that limit: at exactly 86400 s the first second after the last tick is still
    // included, and the log line carries no remark about 24 hours.
    QTest::newRow("exactly a day back is still caught up")
        << "0" << QStringList{"1|09:30:01|21.12.2003|0|0"} << QDateTime(today, QTime(9, 30))
        << QDateTime(tomorrow, QTime(9, 30)) << 1
        << "12-22-2003; 09:30:00; Kell hüppas edasi: 86400 s (12-21-2003 09:30:00 -> 12-22-2003 09:30:00)\r\n";
}

void TestSchedule::catchUp()
{
    QFETCH(QString, daily);
    QFETCH(QStringList, entries);
    QFETCH(QDateTime, lastTick);
    QFETCH(QDateTime, nextTick);
    QFETCH(int, after);
    QFETCH(QString, logged);

    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::Logi, "1");
    f.storeOutput(Sections::Control, 2, "1");
    f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(2, 21)), daily);
    storeSlots(f, 2, entries);
    QTemporaryDir dir;
    EventLog log(f.t, f.clock, dir.filePath("sorvik.log"));
    logJumps(f, log);
    f.clock.set(lastTick.addMSecs(-5));
    f.start();
    // This tick fixes the second from which the gap is measured. Without it there would be no last
    // tick to catch up from.
    f.clock.advance(10);
    QVERIFY(!f.box.relay(2));
    const int latches = f.box.latches;
    f.clock.set(nextTick.addMSecs(-5)); // no tick runs in between
    f.clock.advance(10);
    QCOMPARE(f.box.relay(2), after == 1);
    // However many entries the gap holds, the box sees only the final state and no relay clatters
    // through the states in between.
    QCOMPARE(f.box.latches - latches, 1); // one frame for the whole catch-up
    QCOMPARE(f.store.value("Väljundid", "Väljundid 2"), QString::number(after));
    QCOMPARE(f.display.caption[2], QString(after == 1 ? "V" : "S"));
    QFile file(log.path());
    // When nothing was logged the file may not exist. It then reads as empty, which is what the 2
    // s row expects.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QCOMPARE(decodeLogBytes(bytes), logged);
    // the next tick in the same second catches nothing up again and logs nothing more
    f.clock.advance(10);
    QCOMPARE(f.box.relay(2), after == 1);
    // QFileInfo gives size 0 for a missing file, so this comparison also works for the row that
    // logs nothing.
    QCOMPARE(QFileInfo(log.path()).size(), qint64(bytes.size()));
}

void TestSchedule::clockSetBackMatchesAgain()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::Logi, "1");
    f.storeOutput(Sections::Control, 5, "1");
    storeSlots(f, 5, {"1|07:00:00|21.12.2003|07:00:03|21.12.2003"});
    QTemporaryDir dir;
    EventLog log(f.t, f.clock, dir.filePath("sorvik.log"));
    logJumps(f, log);
    f.clock.set(QDateTime(today, QTime(6, 59, 59, 995)));
    f.start();
    // Ends at 07:00:00.995, with the on-time reached; the next 3000 ms end at 07:00:03.995, after
    // the off-time.
    f.clock.advance(1000);
    QVERIFY(f.box.relay(5));
    f.clock.advance(3000);
    QVERIFY(!f.box.relay(5));
    // set back by a minute: nothing is caught up, nothing logged; the seconds match again as they come
    f.clock.set(QDateTime(today, QTime(6, 59, 58, 995)));
    f.clock.advance(10);
    QVERIFY(!f.box.relay(5));
    // The clock reads 07:00:00.005 for the second time. A dated entry is not used up by having
    // matched once, so it switches on again.
    f.clock.advance(1000);
    QVERIFY(f.box.relay(5));
    f.clock.advance(3000);
    QVERIFY(!f.box.relay(5));
    QVERIFY(!QFile::exists(log.path()));
}

void TestSchedule::strobesGoOnAcrossACatchUp()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    // output 3 strobes under automatic control with an on-time in the gap, output 4 strobes by hand
    f.storeOutput(Sections::Mode, 3, "1");
    f.storeOutput(Sections::Mode, 4, "1");
    f.storeOutput(Sections::Control, 3, "1");
    f.storeOutput(Sections::StrobeOn, 3, "300");
    f.storeOutput(Sections::StrobeOff, 3, "300");
    f.storeOutput(Sections::StrobeOn, 4, "300");
    f.storeOutput(Sections::StrobeOff, 4, "300");
    storeSlots(f, 3, {"1|12:00:30|21.12.2003|0|0"});
    f.clock.set(QDateTime(today, QTime(12, 0, 0, 0)));
    f.start();
    f.clock.advance(100);
    f.clock.set(QDateTime(today, QTime(12, 1, 0, 95)));
    f.clock.advance(10);
    // Timer numbers are one below the output: StroboTaimer2 drives output 3 and StroboTaimer3
    // output 4.
    QVERIFY(f.clock.timer("StroboTaimer2").isActive());
    QVERIFY(f.clock.timer("StroboTaimer3").isActive());
    QCOMPARE(f.t.OutputMode[3], 1);
    QCOMPARE(f.t.OutputMode[4], 1);
    // both keep toggling at their own pace after the catch-up
    for (int n : {3, 4}) {
        QList<bool> seen;
        for (int i = 0; i < 4; ++i) {
            // 300 ms is the length of both the on and the off phase, so consecutive samples fall
            // in opposite phases. Only the alternation is checked, as the state to begin with
            // depends on the output.
            f.clock.advance(300);
            seen.append(f.box.relay(n));
        }
        QCOMPARE(seen.count(true), 2);
        QCOMPARE(seen.count(false), 2);
        QVERIFY(seen[0] != seen[1] && seen[1] != seen[2] && seen[2] != seen[3]);
    }
}

// The nights the UTC offset changes, walked a tick a second in Europe/Tallinn: in autumn 03:00-04:00
// comes twice (EEST, then EET), in spring it never comes. The present second is the instant's, so the
// wall clock going back or forward is neither a jump to catch up nor a clock set back.
void TestSchedule::nightsOfTheOffsetChange_data()
{
    QTest::addColumn<QDateTime>("from"); // UTC
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("onTime");       // daily
    QTest::addColumn<QDateTime>("switchedOn"); // UTC; the first moment output 2 is on
    // The moments are given in UTC because a local time between 03:00 and 04:00 on the autumn
    // night would name two of them.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // 03:45 first comes in summer time, UTC+3, which is 00:45 UTC. Waiting for the second pass
    // would give 01:45 UTC.
    QTest::newRow("autumn, in the first pass of the repeated hour")
        << utc(2025, 10, 25, 23, 30, 0) << utc(2025, 10, 26, 2, 10, 0) << "03:45:00" << utc(2025, 10, 26, 0, 45, 0);
    // At 00:59:59 UTC the clock shows 03:59:59, and a second later 03:00:00. The entry sits on the
    // last second before the step back.
    QTest::newRow("autumn, just before the hour repeats")
        << utc(2025, 10, 25, 23, 30, 0) << utc(2025, 10, 26, 2, 10, 0) << "03:59:59" << utc(2025, 10, 26, 0, 59, 59);
    // By now winter time holds, UTC+2, so 04:00:01 is 02:00:01 UTC. The clock reaches 04:00 only
    // after both passes of the hour.
    QTest::newRow("autumn, after the repeated hour")
        << utc(2025, 10, 25, 23, 30, 0) << utc(2025, 10, 26, 2, 10, 0) << "04:00:01" << utc(2025, 10, 26, 2, 0, 1);
    // 02:59:59 is followed directly by 04:00:00, at 01:00:00 UTC. The entry must match as an
    // ordinary next second and not through a catch-up.
    QTest::newRow("spring, the first second of summer time")
        << utc(2025, 3, 30, 0, 30, 0) << utc(2025, 3, 30, 1, 30, 0) << "04:00:00" << utc(2025, 3, 30, 1, 0, 0);
    QTest::newRow("spring, the last second of winter time")
        << utc(2025, 3, 30, 0, 30, 0) << utc(2025, 3, 30, 1, 30, 0) << "02:59:59" << utc(2025, 3, 30, 0, 59, 59);
}

void TestSchedule::nightsOfTheOffsetChange()
{
    // Tallinn is three hours ahead of UTC in July. With another offset the local times in the rows
    // would mean other moments, so the test is skipped.
    if (QDateTime(QDate(2025, 7, 1), QTime(12, 0)).offsetFromUtc() != 3 * 3600)
        QSKIP("needs TZ=Europe/Tallinn");
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, onTime);
    QFETCH(QDateTime, switchedOn);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::Logi, "1");
    f.storeOutput(Sections::Control, 2, "1");
    f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(2, 21)), "1");
    storeSlots(f, 2, {"1|" + onTime + "|0|0|0"});
    QTemporaryDir dir;
    EventLog log(f.t, f.clock, dir.filePath("sorvik.log"));
    logJumps(f, log);
    int jumps = 0;
    connect(&f.program, &Program::clockJumped, this, [&jumps] { ++jumps; });
    f.clock.set(from.toLocalTime().addMSecs(-5));
    f.start();
    QDateTime firstOn;
    // The instant grows by one second a step whatever the wall clock does. The autumn rows cover
    // 9600 s, from 02:30 summer time to 04:10 winter time.
    for (QDateTime at = from; at <= to; at = at.addSecs(1)) {
        f.clock.set(at.toLocalTime().addMSecs(-5));
        f.clock.advance(10);
        // Only the first moment is kept. The entry has no off-time, so the output stays on and a
        // later match would change nothing.
        if (!firstOn.isValid() && f.box.relay(2))
            firstOn = at;
    }
    QCOMPARE(firstOn, switchedOn);
    // Counted from the signal itself, so a jump that was reported but not written to the log would
    // be noticed too.
    QCOMPARE(jumps, 0);
    QVERIFY(!QFile::exists(log.path()));
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
