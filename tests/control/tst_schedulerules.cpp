/*
 * Runs the control program on a store in memory and a hand-moved clock, and compares what relay 2
 * of the simulated box does with the expected times. prepare() fills the store, start() reads it,
 * and advancing the clock makes the ticks that switch; walk() turns such a run into a list of
 * stamped changes. The restart tests copy the committed part of one program's store into a second
 * program, so nothing else carries over. Where the time matters, the clock must be set before
 * start(), which catches up to it. Sun times and rule texts are also checked directly, without a
 * program.
 */
#include "EventLog.h"
#include "ProgramFixture.h"
#include "ScheduleSpan.h"
#include "SunTimes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The schedule's rules beyond the switching entries, walked on the manual clock: weekdays, the sun at three
// latitudes, the longest on-time, both nights of the offset change, and a power cut.
class TestScheduleRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot ending in _data with the slot of the same stem and runs that one once
    // per row. initTestCase() runs before them, and a skip there skips the rest.
    void initTestCase();
    void walks_data();
    void walks();
    void powerCut_data();
    void powerCut();
    void longestOnTimeAcrossARestart_data();
    void longestOnTimeAcrossARestart();
    void switchForATime();
    void lastSecondIsWrittenSeldom();
    void sunAgainstPublishedTables_data();
    void sunAgainstPublishedTables();
    void storeTexts_data();
    void storeTexts();
    void storeWithoutRulesStaysSo();
    void mailTakesNoSlotWithRules();
};

namespace {

// "section|key|value" into the store; "k|onTime|onDate|offTime|offDate" as slot k of output 2.
void prepare(ProgramFixture& f, const QStringList& keys, const QStringList& entries)
{
    // The complete store comes first, as the keys set after it override single values. Control 1
    // leaves output 2 to the schedule; tests that switch by hand set it to 0 after this call.
    f.prepareCompleteStore();
    f.storeOutput(Sections::Control, 2, "1");
    f.storeOutput(Sections::Defined, 2, "1");
    for (const QString& line : keys) {
        // The parts are taken by index, so a key line needs its two bars and a slot its four.
        const QStringList p = line.split('|');
        f.store.set(p[0], p[1], p[2]);
    }
    for (const QString& slot : entries) {
        const QStringList p = slot.split('|');
        const int k = p[0].toInt();
        // A slot has a time entry and a date entry on either side, and 0 stands for none:
        // "1|0|0|22:00:00|0" has no on-time and no dates, only an off-time at 22:00.
        f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(2, timeEntry(k))), p[1]);
        f.store.set(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(2, dateEntry(k))), p[2]);
        f.store.set(Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(2, timeEntry(k))), p[3]);
        f.store.set(Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(2, dateEntry(k))), p[4]);
    }
}

// Entry 21 of the output's on-times is the daily flag. Set to 1, it makes slots without a date of
// their own switch each day.
QString dailyKey() { return Sections::OnTimes + "|" + numberedKey(Keys::OnTime, switchingKeyNumber(2, 21)) + "|1"; }
// The days are seven digits from Monday to Sunday, 1 for a day that counts: "1111100" is Monday to
// Friday. A slot with such a key ignores its dates.
QString daysKey(int slot, const QString& days)
{
    return RuleSections::Weekdays + "|" + numberedKey(RuleKeys::Days, slotKeyNumber(2, slot)) + "|" + days;
}
// Ties one side of a slot to sunrise or sunset, with an offset in minutes as in "päikesetõus+30".
// The other side can keep a fixed time, since on and off have separate keys.
QString sunKey(int slot, bool on, const QString& text)
{
    return RuleSections::SunTimes + "|" + numberedKey(on ? RuleKeys::SunOn : RuleKeys::SunOff, slotKeyNumber(2, slot)) +
           "|" + text;
}
// Degrees, north and east positive. Rows that leave the place out are expected to follow Tallinn's
// sun.
QStringList place(double latitude, double longitude)
{
    return {RuleSections::Location + "|" + RuleKeys::Latitude + "|" + QString::number(latitude),
            RuleSections::Location + "|" + RuleKeys::Longitude + "|" + QString::number(longitude)};
}
// The section's name also serves as the stem of the numbered key. The limit belongs to the output,
// not to a slot, so it holds for switching by hand too.
QString limitKey(int seconds)
{
    return RuleSections::MaxOnTime + "|" + numberedKey(RuleSections::MaxOnTime, 2) + "|" + QString::number(seconds);
}

// The texts carry their offset, so they name one moment even in the repeated hour: 03:30+03:00 and
// 03:30+02:00 on 25 October are an hour apart.
QDateTime at(const QString& iso) { return QDateTime::fromString(iso, Qt::ISODate); }
// Qt writes no offset for a local time. Giving the moment its own offset as a fixed one puts it
// into the text, and without it the two passes of the repeated hour would look the same.
QString stamp(const QDateTime& moment) { return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate); }

// Walks from..to in steps (each a tick just inside the step's second) and lists where relay 2 changed.
QStringList walk(ProgramFixture& f, const QDateTime& from, const QDateTime& to, int step)
{
    QStringList changes;
    // Starts from the present state, so a relay that is on already is not listed as a change.
    bool last = f.box.relay(2);
    // Counts in epoch seconds, not wall-clock time: the repeated hour is walked twice and the
    // skipped one not at all. The end itself is included.
    for (qint64 s = from.toSecsSinceEpoch(); s <= to.toSecsSinceEpoch(); s += step) {
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(s);
        // Sets the clock 5 ms before the second and lets it run to 5 ms after. With a step of 60
        // the seconds between are jumped over, and the program has to make up for what fell due in
        // them.
        f.clock.set(moment.addMSecs(-5));
        f.clock.advance(10);
        if (f.box.relay(2) != last) {
            last = f.box.relay(2);
            // The stamp is that of the step, not of the switching itself. With a step of 60, a
            // sunset at 18:09:22 UTC is listed at 20:10:00+02:00, the first step after it.
            changes << stamp(moment) + (last ? " sees" : " väljas");
        }
    }
    return changes;
}

} // namespace

void TestScheduleRules::initTestCase()
{
    // The expected stamps are in Estonian local time, and the offset-change rows need its rules.
    // In July it is UTC+3.
    if (QDateTime(QDate(2025, 7, 1), QTime(12, 0)).offsetFromUtc() != 3 * 3600)
        QSKIP("needs TZ=Europe/Tallinn");
}

void TestScheduleRules::walks_data()
{
    // In the rows, "keys" and "entries" go to prepare(), and "changes" is the full list walk()
    // must return, so an extra switch fails a row as a missing one does.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("changes");

    // 25 December 2026 is a Friday
    QTest::newRow("weekdays Monday to Friday, dates ignored")
        << QStringList{daysKey(1, "1111100")} << QStringList{"1|07:00:00|01.01.2000|08:00:00|01.01.2000"}
        << "2026-12-25T06:00:00+02:00"
        << "2026-12-28T09:00:00+02:00" << 60
        << QStringList{"2026-12-25T07:00:00+02:00 sees", "2026-12-25T08:00:00+02:00 väljas",
                       "2026-12-28T07:00:00+02:00 sees", "2026-12-28T08:00:00+02:00 väljas"};
    // The weekday rule belongs to slot 1 alone: it switches on Saturday 26 and Sunday 27 December.
    // Slot 2 still follows its date, Monday the 28th.
    QTest::newRow("weekend slot beside a dated slot")
        << QStringList{daysKey(1, "0000011")}
        << QStringList{"1|10:00:00|0|11:00:00|0", "2|15:00:00|28.12.2026|16:00:00|28.12.2026"}
        << "2026-12-25T09:00:00+02:00"
        << "2026-12-29T00:00:00+02:00" << 60
        << QStringList{"2026-12-26T10:00:00+02:00 sees", "2026-12-26T11:00:00+02:00 väljas",
                       "2026-12-27T10:00:00+02:00 sees", "2026-12-27T11:00:00+02:00 väljas",
                       "2026-12-28T15:00:00+02:00 sees", "2026-12-28T16:00:00+02:00 väljas"};
    // Slot 1 has no days and follows the daily flag on both dates. Slot 2 has only Friday, so in
    // spite of the flag it stays quiet on Thursday the 24th.
    QTest::newRow("daily flag keeps its meaning for the entries without days")
        << QStringList{dailyKey(), daysKey(2, "0000100")}
        << QStringList{"1|06:00:00|0|06:30:00|0", "2|12:00:00|0|12:30:00|0"} << "2026-12-24T00:00:00+02:00"
        << "2026-12-25T23:00:00+02:00" << 60
        << QStringList{"2026-12-24T06:00:00+02:00 sees", "2026-12-24T06:30:00+02:00 väljas",
                       "2026-12-25T06:00:00+02:00 sees", "2026-12-25T06:30:00+02:00 väljas",
                       "2026-12-25T12:00:00+02:00 sees", "2026-12-25T12:30:00+02:00 väljas"};
    // With no day chosen the slot falls back to its date and switches on the 26th only. Were the
    // text taken as a rule, the slot would never switch.
    QTest::newRow("\"0000000\" is no weekday rule")
        << QStringList{daysKey(1, "0000000")} << QStringList{"1|07:00:00|26.12.2026|08:00:00|26.12.2026"}
        << "2026-12-25T06:00:00+02:00"
        << "2026-12-27T09:00:00+02:00" << 60
        << QStringList{"2026-12-26T07:00:00+02:00 sees", "2026-12-26T08:00:00+02:00 väljas"};
    // libnova for Tallinn, 21 December 2026: sunrise 09:16:25, sunset 15:18:53 EET
    QTest::newRow("Tallinn: sunset to sunrise + 30, daily")
        << (QStringList{dailyKey(), sunKey(1, true, "päikeseloojang"), sunKey(1, false, "päikesetõus+30")})
        << QStringList{"1|0|0|0|0"} << "2026-12-21T12:00:00+02:00"
        << "2026-12-22T12:00:00+02:00" << 1
        << QStringList{"2026-12-21T15:18:53+02:00 sees", "2026-12-22T09:46:25+02:00 väljas"};
    // 15:18:53 less 30 minutes is 14:48:53, which a walk by minutes lists at 14:49:00. The walk
    // starts on Sunday to show that the Monday rule holds for a sun time as well.
    QTest::newRow("Tallinn: sunset - 30 on a weekday")
        << (QStringList{daysKey(1, "1000000"), sunKey(1, true, "päikeseloojang-30")}) << QStringList{"1|0|0|22:00:00|0"}
        << "2026-12-20T12:00:00+02:00"
        << "2026-12-22T00:00:00+02:00" << 60
        << QStringList{"2026-12-21T14:49:00+02:00 sees", "2026-12-21T22:00:00+02:00 väljas"};
    // The sun does not set in Tromsø in June, so neither side of the slot has a moment on these
    // days and the relay must stay as it was.
    QTest::newRow("Tromsø, polar day: no sunrise, no sunset, no switch")
        << (QStringList{dailyKey(), sunKey(1, true, "päikesetõus"), sunKey(1, false, "päikeseloojang")} +
            place(69.65, 18.96))
        << QStringList{"1|0|0|0|0"} << "2026-06-20T00:00:00+03:00"
        << "2026-06-22T00:00:00+03:00" << 60 << QStringList{};
    // Slot 1 has no sunrise to switch on at, so slot 2 does it at 07:00. Only then can it be seen
    // that slot 1's fixed off-time works without its other side.
    QTest::newRow("Tromsø, polar day: fixed off-time still switches")
        << (QStringList{dailyKey(), sunKey(1, true, "päikesetõus")} + place(69.65, 18.96))
        << QStringList{"1|0|0|08:00:00|0", "2|07:00:00|0|0|0"} << "2026-06-21T00:00:00+03:00"
        << "2026-06-21T12:00:00+03:00" << 60
        << QStringList{"2026-06-21T07:00:00+03:00 sees", "2026-06-21T08:00:00+03:00 väljas"};
    // libnova for 0° 0°, 20 March 2026: sunrise 06:02:34, sunset 18:09:22 UTC
    QTest::newRow("the equator: sunrise to sunset")
        << (QStringList{dailyKey(), sunKey(1, true, "päikesetõus"), sunKey(1, false, "päikeseloojang")} + place(0, 0))
        << QStringList{"1|0|0|0|0"} << "2026-03-20T00:00:00+02:00"
        << "2026-03-20T23:59:00+02:00" << 60
        << QStringList{"2026-03-20T08:03:00+02:00 sees", "2026-03-20T20:10:00+02:00 väljas"};
    // Europe/Tallinn: 25 October 2026 repeats 03:00-04:00, 29 March 2026 skips it
    QTest::newRow("autumn: a time in the repeated hour switches once")
        << QStringList{dailyKey()} << QStringList{"1|03:30:00|0|03:45:00|0"} << "2026-10-25T02:50:00+03:00"
        << "2026-10-25T04:20:00+02:00" << 1
        << QStringList{"2026-10-25T03:30:00+03:00 sees", "2026-10-25T03:45:00+03:00 väljas"};
    // The off-time is expected at +03:00, the first time the clock shows 03:10. The walk goes on
    // to 04:20+02:00, through the repeat, where nothing more may change.
    QTest::newRow("autumn: on before the repeat, off in its second pass")
        << QStringList{dailyKey()} << QStringList{"1|02:30:00|0|0|0", "2|0|0|03:10:00|0"} << "2026-10-25T02:00:00+03:00"
        << "2026-10-25T04:20:00+02:00" << 1
        << QStringList{"2026-10-25T02:30:00+03:00 sees", "2026-10-25T03:10:00+03:00 väljas"};
    // The clock goes from 02:59:59+02:00 straight to 04:00:00+03:00, so 03:30 never comes. Its
    // switching is done at 04:00:00, and the off-time at 04:10 is not moved.
    QTest::newRow("spring: a time in the skipped hour switches at its end")
        << QStringList{dailyKey()} << QStringList{"1|03:30:00|0|04:10:00|0"} << "2026-03-29T02:50:00+02:00"
        << "2026-03-29T04:30:00+03:00" << 1
        << QStringList{"2026-03-29T04:00:00+03:00 sees", "2026-03-29T04:10:00+03:00 väljas"};
    // Both 03:10 and 03:20 fall due at 04:00:00, where the later one, off, wins without the relay
    // going on in between. Slot 3 at 04:05 shows that the schedule still runs.
    QTest::newRow("spring: on and off in the skipped hour, off decides")
        << QStringList{dailyKey()} << QStringList{"1|03:10:00|0|0|0", "2|0|0|03:20:00|0", "3|04:05:00|0|0|0"}
        << "2026-03-29T02:50:00+02:00"
        << "2026-03-29T04:30:00+03:00" << 1 << QStringList{"2026-03-29T04:05:00+03:00 sees"};
    // The slot has no off-time, so only the limit of 15 * 60 = 900 seconds can end it: 07:00:00
    // and 900 s make 07:15:00.
    QTest::newRow("longest on-time ends a daily on-time")
        << QStringList{dailyKey(), limitKey(15 * 60)} << QStringList{"1|07:00:00|0|0|0"} << "2026-12-25T06:59:00+02:00"
        << "2026-12-25T07:30:00+02:00" << 1
        << QStringList{"2026-12-25T07:00:00+02:00 sees", "2026-12-25T07:15:00+02:00 väljas"};
}

void TestScheduleRules::walks()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, entries);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, step);
    QFETCH(QStringList, changes);

    ProgramFixture f;
    prepare(f, keys, entries);
    // Starting one second early makes the walk's first step the next second, so a time that falls
    // on "from" itself is still seen as a change.
    f.clock.set(at(from).addSecs(-1));
    f.start();
    f.clock.advance(10);
    // walk() lists changes only, so the relay has to be off beforehand for a first "sees" to mean
    // what the rows expect.
    QVERIFY(!f.box.relay(2));
    QCOMPARE(walk(f, at(from), at(to), step), changes);
}

// The program dies without its end (a power cut), the clock goes on, and a new one starts on what the
// store had on disk: it catches up from the last second it stored, as a stall would.
void TestScheduleRules::powerCut_data()
{
    // "before" is the relay's state at the cut, "after" the one due once the program is back, and
    // "logged" the whole content of the log file.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("back");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    QTest::addColumn<QString>("logged");

    // the start stored 06:59:59; the minutes since are replayed, which changes nothing they did
    QTest::newRow("across an on-time")
        << QStringList{"1|08:00:00|25.12.2026|10:00:00|25.12.2026"} << "2026-12-25T07:00:00+02:00"
        << "2026-12-25T09:00:00+02:00" << false << true
        << "12-25-2026; 09:00:00; Kell hüppas edasi: 7201 s (12-25-2026 06:59:59 -> 12-25-2026 09:00:00)\r\n";
    // The on-time at 06:00 lies before the last stored second and is not replayed; the relay is on
    // because the stored state says so. The off-time at 08:00 is replayed.
    QTest::newRow("across an off-time")
        << QStringList{"1|06:00:00|25.12.2026|08:00:00|25.12.2026"} << "2026-12-25T07:00:00+02:00"
        << "2026-12-25T09:00:00+02:00" << true << false
        << "12-25-2026; 09:00:00; Kell hüppas edasi: 7201 s (12-25-2026 06:59:59 -> 12-25-2026 09:00:00)\r\n";
    // Both times lie in the gap and are taken in their order, 07:30 on and 08:30 off, so the relay
    // ends off.
    QTest::newRow("across on and off: the later decides")
        << QStringList{"1|07:30:00|25.12.2026|08:30:00|25.12.2026"} << "2026-12-25T07:00:00+02:00"
        << "2026-12-25T09:00:00+02:00" << false << false
        << "12-25-2026; 09:00:00; Kell hüppas edasi: 7201 s (12-25-2026 06:59:59 -> 12-25-2026 09:00:00)\r\n";
    // From 06:59:59 to 11:00:00 the next day is 28 hours and a second, 100801 s. The last 24 hours
    // begin on the 25th at 11:00, so of the three times only slot 3's on at 10:00 on the 26th is
    // made up.
    QTest::newRow("longer than a day: the last day only")
        << QStringList{"1|08:00:00|25.12.2026|0|0", "2|0|0|09:00:00|25.12.2026", "3|10:00:00|26.12.2026|0|0"}
        << "2026-12-25T07:00:00+02:00"
        << "2026-12-26T11:00:00+02:00" << false << true
        << "12-26-2026; 11:00:00; Kell hüppas edasi: 100801 s (12-25-2026 06:59:59 -> 12-26-2026 11:00:00); "
           "järele tehti viimased 24 tundi\r\n";
}

void TestScheduleRules::powerCut()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, cut);
    QFETCH(QString, back);
    QFETCH(bool, before);
    QFETCH(bool, after);
    QFETCH(QString, logged);

    // Outlives the first program and holds only what that one had committed.
    MemoryStore disk;
    {
        ProgramFixture f;
        prepare(f, {}, entries);
        // The stored state is what the program puts on the relay at its start, so this sets the
        // state before the cut.
        f.storeOutput(Sections::Outputs, 2, before ? "1" : "0");
        f.clock.set(at(cut).addSecs(-1));
        f.start();
        f.clock.advance(1000);
        QCOMPARE(f.box.relay(2), before);
        f.store.copyCommittedTo(disk); // the cut: no end, nothing after the last commit
    }
    ProgramFixture g;
    disk.copyCommittedTo(g.store);
    // Logging has to be on in the store before the second program starts, as the test compares the
    // log entry.
    g.store.set(Sections::Settings, Keys::Logi, "1");
    QTemporaryDir dir;
    EventLog log(g.t, g.clock, dir.filePath("sorvik.log"));
    // Connected before start(), because the catching up, and with it the signal, happens there.
    connect(&g.program, &Program::clockJumped, this,
            [&log](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                log.writeClockJump(from, to, lastDayOnly);
            });
    g.clock.set(at(back));
    g.start();
    // the restored state goes out first, then the caught-up one, before the first tick
    QCOMPARE(g.box.relay(2), after);
    g.clock.advance(10);
    // The caught-up state has to reach the store too, or another restart would bring back the old
    // one.
    QCOMPARE(g.store.value(Sections::Outputs, numberedKey(Sections::Outputs, 2)), QString(after ? "1" : "0"));
    QFile file(log.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(decodeLogBytes(file.readAll()), logged);
}

void TestScheduleRules::longestOnTimeAcrossARestart_data()
{
    // The off moment is fixed at 12:10:00 when the output goes on, and time spent down counts.
    // Down for 60 s, the program is back at 12:05:00 with 300 s left.
    QTest::addColumn<int>("downSeconds");
    QTest::addColumn<bool>("onAfterRestart");
    QTest::addColumn<int>("offAfter"); // seconds after the restart; -1: already off

    // on at 12:00:00 with 10 minutes; the program ends at 12:04:00
    QTest::newRow("back with time left") << 60 << true << 300;
    // Down for 600 s, it is back at 12:14:00, four minutes past the off moment, so the relay must
    // not come on again.
    QTest::newRow("back after the time has passed") << 600 << false << -1;
}

void TestScheduleRules::longestOnTimeAcrossARestart()
{
    QFETCH(int, downSeconds);
    QFETCH(bool, onAfterRestart);
    QFETCH(int, offAfter);

    const QDateTime noon = at("2026-12-25T12:00:00+02:00");
    MemoryStore disk;
    {
        ProgramFixture f;
        prepare(f, {limitKey(600)}, {});
        // No slots and no schedule control: the output is switched by hand, and only the limit can
        // switch it off.
        f.storeOutput(Sections::Control, 2, "0");
        f.clock.set(noon.addMSecs(-5));
        f.start();
        // Asked for 5 ms before noon and carried out by the tick at noon, so the count starts at
        // the full 600.
        f.program.switchByHand(2, true);
        f.clock.advance(10);
        QVERIFY(f.box.relay(2));
        QCOMPARE(f.program.secondsLeftOn(2), std::optional<qint64>(600));
        f.clock.advance(4 * 60 * 1000);
        QCOMPARE(f.program.secondsLeftOn(2), std::optional<qint64>(360));
        // An orderly end this time, unlike the power cut: what the program still holds is saved
        // before the store is copied.
        f.closeWindow();
        f.store.copyCommittedTo(disk);
    }
    ProgramFixture g;
    disk.copyCommittedTo(g.store);
    g.clock.set(noon.addSecs(4 * 60 + downSeconds));
    g.start();
    QCOMPARE(g.box.relay(2), onAfterRestart);
    if (offAfter < 0) {
        QCOMPARE(g.program.secondsLeftOn(2), std::nullopt);
        return;
    }
    QCOMPARE(g.program.secondsLeftOn(2), std::optional<qint64>(offAfter));
    // Stops 20 ms short of the off moment, where the relay must still be on; the next 30 ms lead
    // 10 ms past it.
    g.clock.advance(qint64(offAfter) * 1000 - 20);
    QVERIFY(g.box.relay(2));
    g.clock.advance(30);
    QVERIFY(!g.box.relay(2));
    QCOMPARE(g.store.value(Sections::Outputs, numberedKey(Sections::Outputs, 2)), QString("0"));
    // The off moment is cleared together with the state. Left in the store, it could end a later
    // on-time that has nothing to do with it.
    QVERIFY(g.store.value(RuleSections::OffDeadlines, numberedKey(RuleKeys::OffDeadline, 2)).isEmpty());
}

void TestScheduleRules::switchForATime()
{
    ProgramFixture f;
    prepare(f, {}, {});
    f.storeOutput(Sections::Control, 2, "0");
    f.clock.set(at("2026-12-25T12:00:00+02:00"));
    f.start();
    QList<qint64> told;
    connect(&f.program, &Program::secondsLeftOnChanged, this, [&told](int n, qint64 s) {
        // The signal carries the output's number, and only output 2 is counted here.
        if (n == 2)
            told << s;
    });
    // The store holds no limit for output 2, so the 900 seconds come from this call alone.
    f.program.switchOnByHandFor(2, 15 * 60);
    f.clock.advance(10);
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.program.secondsLeftOn(2), std::optional<qint64>(900));
    f.clock.advance(15 * 60 * 1000);
    QVERIFY(!f.box.relay(2));
    QCOMPARE(told.first(), 900);
    QCOMPARE(told.last(), -1);
    // That is 900 values and the closing -1, which makes 901: no second is told twice or left out.
    QCOMPARE(told.size(), 901); // every whole second from 900 down to 1, then none
    // the time was for that switch only: on again by hand, it stays on
    f.program.switchByHand(2, true);
    // Twenty minutes are longer than the fifteen given before, so a leftover time would show as a
    // relay that is off.
    f.clock.advance(20 * 60 * 1000);
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.program.secondsLeftOn(2), std::nullopt);
}

void TestScheduleRules::lastSecondIsWrittenSeldom()
{
    ProgramFixture f;
    prepare(f, {}, {});
    f.clock.set(at("2026-12-25T12:00:00+02:00"));
    f.start();
    const QString key = RuleKeys::LastSecond;
    // The start commits its second at once. The text is in UTC, so 12:00 at +02:00 is stored as
    // 10:00:00Z and the repeated hour cannot make it ambiguous.
    QCOMPARE(f.store.committedValue(RuleSections::Clock, key), QString("2026-12-25T10:00:00Z"));
    f.clock.advance(10); // the first tick saves the states
    // Counted after the first tick, whose commit would otherwise be taken for one of the clock's.
    const int commits = f.store.commitCount;
    // Less the 10 ms already gone, this leads to 12:09:59, the last second before the ten minutes
    // are full. The second after it is written. A cut can therefore leave the stored second
    // minutes old, which the catch-up makes good.
    f.clock.advance(599 * 1000 - 10);
    QCOMPARE(f.store.commitCount, commits); // no write for a second that passes
    QCOMPARE(f.store.committedValue(RuleSections::Clock, key), QString("2026-12-25T10:00:00Z"));
    f.clock.advance(1000);
    QCOMPARE(f.store.committedValue(RuleSections::Clock, key), QString("2026-12-25T10:10:00Z"));
    // 61 s on from 12:10:00 is 12:11:01. An orderly end writes its own second without waiting for
    // the next ten minutes.
    f.clock.advance(61 * 1000);
    f.closeWindow();
    QCOMPARE(f.store.committedValue(RuleSections::Clock, key), QString("2026-12-25T10:11:01Z"));
}

// Published tables (timeanddate.com, NOAA) give the minute; libnova is within two of them.
void TestScheduleRules::sunAgainstPublishedTables_data()
{
    // South and west are negative. An empty text means that the sun does not rise or set on that
    // day.
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("sunrise"); // UTC, "" for none
    QTest::addColumn<QString>("sunset");

    QTest::newRow("Tallinn, midsummer") << 59.437 << 24.754 << QDate(2026, 6, 21) << "01:02"
                                        << "19:43";
    QTest::newRow("Tallinn, midwinter") << 59.437 << 24.754 << QDate(2026, 12, 21) << "07:18"
                                        << "13:17";
    QTest::newRow("Tromsø, polar day") << 69.65 << 18.96 << QDate(2026, 6, 21) << ""
                                       << "";
    QTest::newRow("Tromsø, polar night") << 69.65 << 18.96 << QDate(2026, 12, 21) << ""
                                         << "";
    QTest::newRow("the equator, equinox") << 0.0 << 0.0 << QDate(2026, 3, 20) << "06:04"
                                          << "18:10";
    QTest::newRow("Sydney, midsummer") << -33.87 << 151.21 << QDate(2026, 12, 21) << "18:41"
                                       << "09:05";
}

void TestScheduleRules::sunAgainstPublishedTables()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QDate, date);
    QFETCH(QString, sunrise);
    QFETCH(QString, sunset);

    SunTimes sun;
    // Sydney's local day starts ten hours before UTC's: its sunrise is on the UTC day before
    const auto check = [&](SunTime::Event event, const QString& expected) {
        // The sunrise at 18:41 UTC on 21 December is the one of 22 December in Sydney, so the next
        // local day is asked for.
        const QDate local = longitude > 100 ? date.addDays(1) : date;
        const std::optional<qint64> moment = sun.moment(local, event, latitude, longitude);
        if (expected.isEmpty()) {
            // A failed check leaves only the lambda, so the sunset is still checked after a wrong
            // sunrise.
            QCOMPARE(moment, std::nullopt);
            return;
        }
        QVERIFY(moment);
        const QTime published = QTime::fromString(expected, "HH:mm");
        const QTime got = QDateTime::fromSecsSinceEpoch(*moment, Qt::UTC).time();
        // Two minutes for libnova and one for the tables' whole minutes make 180 s, in either
        // direction. Tallinn in midwinter: 07:18 published, 07:16:25 computed, 95 s early.
        QVERIFY2(qAbs(published.secsTo(got)) <= 180, qPrintable(got.toString()));
    };
    check(SunTime::Event::Sunrise, sunrise);
    check(SunTime::Event::Sunset, sunset);
}

void TestScheduleRules::storeTexts_data()
{
    // "back" is the text written again from the parsed value, compared only where the text is
    // valid.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("back");

    QTest::newRow("sunrise") << "päikesetõus" << true << "päikesetõus";
    QTest::newRow("sunset minus") << "päikeseloojang-30" << true << "päikeseloojang-30";
    // An offset of zero is read but not written back, so one value has one text.
    QTest::newRow("plus zero") << "päikesetõus+0" << true << "päikesetõus";
    // The offset may be 720 minutes at most; 721 is the first value refused.
    QTest::newRow("beyond 12 h") << "päikesetõus+721" << false << "";
    QTest::newRow("another word") << "keskpäev" << false << "";
    QTest::newRow("no number") << "päikesetõus+" << false << "";
}

void TestScheduleRules::storeTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, back);
    const std::optional<SunTime> sun = parseSunTime(text);
    QCOMPARE(bool(sun), valid);
    if (sun)
        QCOMPARE(sunTimeText(*sun), back);
    // Monday is bit 0: five leading ones give 0x1f, and 0x60, bits 5 and 6, gives Saturday and
    // Sunday.
    QCOMPARE(parseWeekdays("1111100"), quint8(0x1f));
    QCOMPARE(weekdaysText(0x60), QString("0000011"));
    // A text of the wrong length or with another character gives 0, the same as no weekday rule,
    // so a spoilt key leaves the slot to its date.
    QCOMPARE(parseWeekdays("111110"), quint8(0));
    QCOMPARE(parseWeekdays("11111x0"), quint8(0));
    QCOMPARE(parseDuration("15m"), std::optional<int>(900));
    // A day is the longest duration taken, and zero is refused. The unit is one letter straight
    // after the number, so "15 min" does not pass.
    QCOMPARE(parseDuration("24h"), std::optional<int>(86400));
    QCOMPARE(parseDuration("25h"), std::nullopt);
    QCOMPARE(parseDuration("0s"), std::nullopt);
    QCOMPARE(parseDuration("15 min"), std::nullopt);
}

// A store from before: its sections are read, nothing of the rules is written, and no time is caught up.
void TestScheduleRules::storeWithoutRulesStaysSo()
{
    ProgramFixture f;
    prepare(f, {}, {"1|07:00:00|25.12.2026|0|0"});
    // The on-time was an hour ago, and the store holds no last second to catch up from, so the
    // relay stays off.
    f.clock.set(at("2026-12-25T08:00:00+02:00"));
    f.start();
    QVERIFY(!f.box.relay(2));
    f.program.applyTimes(2, {f.t.KeyName[2], "100", "100"});
    // Clock is not in the list, because the start itself writes the last second there.
    for (const QString& section : {RuleSections::Weekdays, RuleSections::SunTimes, RuleSections::MaxOnTime,
                                   RuleSections::Location, RuleSections::OffDeadlines})
        QCOMPARE(f.store.keyCount(section), 0);
}

// Mail's dated time goes into a free slot; a slot with weekdays would ignore its date.
void TestScheduleRules::mailTakesNoSlotWithRules()
{
    ProgramFixture f;
    QStringList full;
    // Fills slots 2 to 10 with 01:00:00 to 09:00:00 on a day long past. The hour is k - 1, one
    // digit throughout, so the fixed 0 before it is right.
    for (int k = 2; k <= 10; ++k)
        full << QString("%1|0%2:00:00|01.01.2000|0|0").arg(k).arg(k - 1);
    prepare(f, {daysKey(1, "1111111"), daysKey(10, "0000011")}, full);
    f.start();
    // slot 1 is empty but has weekdays: not free; every other slot holds a time, so slot 10 is taken
    f.program.addSwitchingTime(2, true, "07:30:00", "26.12.2026");
    QCOMPARE(f.t.OnTimes[2][timeEntry(1)], QString("0"));
    QCOMPARE(f.t.OnTimes[2][timeEntry(10)], QString("07:30:00"));
    // Slot 10 had weekend days. They go when the new time moves in, since otherwise its date,
    // 26.12.2026, would be ignored.
    QCOMPARE(f.program.rules().slot(2, 10), SlotRule{});
    QCOMPARE(f.program.rules().slot(2, 1).days, quint8(0x7f));
    f.program.saveMailSections();
    // The old key must leave the store as well, or the next start would read the days back into
    // slot 10. Slot 1's days are untouched.
    QVERIFY(!f.store.has(RuleSections::Weekdays, numberedKey(RuleKeys::Days, slotKeyNumber(2, 10))));
    QCOMPARE(f.store.value(RuleSections::Weekdays, numberedKey(RuleKeys::Days, slotKeyNumber(2, 1))),
             QString("1111111"));
}

// Runs without a GUI application. The moc file is included below because the class with Q_OBJECT
// stands in this source file and not in a header.
QTEST_GUILESS_MAIN(TestScheduleRules)
#include "tst_schedulerules.moc"
