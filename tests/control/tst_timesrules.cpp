/*
 * Checks the rules behind the switching-times dialog by calling the program directly. Slot edits
 * change the table f.t and write nothing to the store; applyTimes then checks the name and
 * durations, stores the settings and re-times the strobes, returning a Refusal if a value is not
 * accepted. It works in stages, so a late refusal leaves the earlier stages stored, and the tests
 * tell by the number of writes how far it got. The remaining tests cover slots that lie in the
 * past and the reading of numbers from typed text.
 */
#include "ProgramFixture.h"
#include "ProgramTestAccess.h"

#include <QTest>

// The switching-times dialog's rules without the dialog: slot edits on the table, and what "Sobib"
// checks, stores and re-times.
class TestTimesRules : public QObject {
    Q_OBJECT

private slots:
    void apply_data();
    void apply();
    void definedFollowsTheOnList_data();
    void definedFollowsTheOnList();
    void strobesStartedAndRetimed();
    void slotNeverSwitches_data();
    void slotNeverSwitches();
    void saveSlot_data();
    void saveSlot();
    void deleteSlotEndsOnlyTheOnListsRepeat();
    void leadingNumber_data();
    void leadingNumber();
};

namespace {

// The title shared by all refusals, whichever value caused them.
const QString settingsError = QStringLiteral("Sorviku seadete viga...");

// Writes of a whole "Sobib": names 8, on and off times 168 each, then 8 each for the strobe durations,
// the defined flags, the modes and the control modes.
constexpr int namesAndTimes = 8 + 168 + 168;

struct Started : ProgramFixture {
    Started()
    {
        prepareCompleteStore();
        start();
        // Start-up may write to the store as well; from here on the counter shows just what the
        // test itself causes.
        store.writeCount = 0;
    }
};

} // namespace

void TestTimesRules::apply_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("off");
    QTest::addColumn<int>("reason"); // -1: accepted
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedOn");
    QTest::addColumn<QString>("storedOff");
    QTest::addColumn<double>("tableOn");
    QTest::addColumn<int>("timerInterval"); // of its strobe timer, not running: 0 until re-timed
    QTest::addColumn<int>("writes");
    const int none = -1;
    // An accepted call writes 344 names and times plus five groups of eight, 384 in all. The four
    // letters are filled up with blanks to 12 before they are stored.
    QTest::newRow("four letters padded") << "Pump"
                                         << "100"
                                         << "1000" << none << QString() << "Pump        "
                                         << "100"
                                         << "1000" << 100.0 << 100 << namesAndTimes + 8 * 5;
    QTest::newRow("twelve unchanged") << "Soojuspumbad"
                                      << "250"
                                      << "300" << none << QString() << "Soojuspumbad"
                                      << "250"
                                      << "300" << 250.0 << 250 << namesAndTimes + 8 * 5;
    // The text is read as a number and the number is stored, so the blank and the unit are gone
    // from the store. A fraction is kept, as the off duration shows.
    QTest::newRow("150ms reads 150") << "Pump"
                                     << " 150ms"
                                     << "250.5" << none << QString() << "Pump        "
                                     << "150"
                                     << "250.5" << 150.0 << 150 << namesAndTimes + 8 * 5;
    // The name is checked before anything is stored, so the old name stays and the write count is
    // 0.
    QTest::newRow("thirteen refused") << "Soojuspumbad2"
                                      << "100"
                                      << "100" << int(Refusal::Reason::KeyNameTooLong)
                                      << "Klahvi nimi pikem kui 12 sümbolit !"
                                      << "Väljund 5   "
                                      << "100"
                                      << "100" << 100.0 << 0 << 0;
    // Ten letters and three blanks make 13; the name is not trimmed before its length is checked.
    QTest::newRow("trailing blanks count")
        << "Soojuspump   "
        << "100"
        << "100" << int(Refusal::Reason::KeyNameTooLong) << "Klahvi nimi pikem kui 12 sümbolit !"
        << "Väljund 5   "
        << "100"
        << "100" << 100.0 << 0 << 0;
    // By the time the on duration is refused, the names and switching times have been written, so
    // the new name is stored although the call fails. The durations in the store and in the table
    // keep their old value.
    QTest::newRow("on 99") << "Pump"
                           << "99"
                           << "100" << int(Refusal::Reason::StrobeOnOutOfRange) << "Vale strobolambi põlemise aeg"
                           << "Pump        "
                           << "100"
                           << "100" << 100.0 << 0 << namesAndTimes;
    QTest::newRow("on 1001") << "Pump"
                             << "1001"
                             << "100" << int(Refusal::Reason::StrobeOnOutOfRange) << "Vale strobolambi põlemise aeg"
                             << "Pump        "
                             << "100"
                             << "100" << 100.0 << 0 << namesAndTimes;
    // Empty text reads as 0, which is below 100, so it is refused as out of range and not replaced
    // by a default.
    QTest::newRow("on empty") << "Pump"
                              << ""
                              << "100" << int(Refusal::Reason::StrobeOnOutOfRange) << "Vale strobolambi põlemise aeg"
                              << "Pump        "
                              << "100"
                              << "100" << 100.0 << 0 << namesAndTimes;
    // the on duration is stored and re-times the strobes before the off duration is checked
    QTest::newRow("off 99") << "Pump"
                            << "300"
                            << "99" << int(Refusal::Reason::StrobeOffOutOfRange)
                            << "Vale strobolambi kustunud oleku aeg"
                            << "Pump        "
                            << "300"
                            << "100" << 300.0 << 300 << namesAndTimes + 8;
    // Text without a leading number reads as 0 too, so it ends like the row above: the on duration
    // of 300 is kept and the off duration stays 100.
    QTest::newRow("off text") << "Pump"
                              << "300"
                              << "sada" << int(Refusal::Reason::StrobeOffOutOfRange)
                              << "Vale strobolambi kustunud oleku aeg"
                              << "Pump        "
                              << "300"
                              << "100" << 300.0 << 300 << namesAndTimes + 8;
}

void TestTimesRules::apply()
{
    QFETCH(QString, name);
    QFETCH(QString, on);
    QFETCH(QString, off);
    QFETCH(int, reason);
    QFETCH(QString, text);
    QFETCH(QString, storedName);
    QFETCH(QString, storedOn);
    QFETCH(QString, storedOff);
    QFETCH(double, tableOn);
    QFETCH(int, timerInterval);
    QFETCH(int, writes);
    Started f;
    const std::optional<Refusal> refusal = f.program.applyTimes(5, {name, on, off});
    // The reason is turned into an int so that -1 can stand for an accepted call in the same
    // column.
    QCOMPARE(refusal ? int(refusal->reason) : -1, reason);
    QCOMPARE(refusal ? refusal->text : QString(), text);
    QCOMPARE(refusal ? refusal->title : QString(), refusal ? settingsError : QString());
    QCOMPARE(f.store.value(Sections::Names, numberedKey(Sections::Names, 5)), storedName);
    QCOMPARE(f.store.value(Sections::StrobeOn, numberedKey(Sections::StrobeOn, 5)), storedOn);
    QCOMPARE(f.store.value(Sections::StrobeOff, numberedKey(Sections::StrobeOff, 5)), storedOff);
    QCOMPARE(f.t.StrobeOnMs[5], tableOn);
    // StroboTaimer4 belongs to output 5. Its interval follows the on duration although the output
    // does not strobe and the timer is not running.
    QCOMPARE(f.clock.timer("StroboTaimer4").interval(), timerInterval);
    QCOMPARE(f.store.writeCount, writes);
    // The display must show what was stored, so after a refused name it still has the old one.
    QCOMPARE(f.display.frame[5], storedName);
    QVERIFY(f.prompts.shown.isEmpty()); // refusals go to the dialog
}

void TestTimesRules::definedFollowsTheOnList_data()
{
    QTest::addColumn<QString>("onTime");
    QTest::addColumn<QString>("onDate");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<double>("defined");
    QTest::addColumn<double>("controlMode");
    QTest::addColumn<bool>("autoLamp");
    QTest::newRow("an on time") << "07:00:00"
                                << "21.12.2003"
                                << "0" << 1.0 << 1.0 << true;
    // The off time set in the test body is the same for all rows, so here the off list has entries
    // and the on list has none; that alone does not make the output defined.
    QTest::newRow("only off times") << "0"
                                    << "0"
                                    << "0" << 0.0 << 0.0 << false;
    QTest::newRow("a date alone counts") << "0"
                                         << "21.12.2003"
                                         << "0" << 1.0 << 1.0 << true;
    // the daily flag is an entry of the on list too
    QTest::newRow("the daily flag alone counts") << "0"
                                                 << "0"
                                                 << "1" << 1.0 << 1.0 << true;
}

void TestTimesRules::definedFollowsTheOnList()
{
    QFETCH(QString, onTime);
    QFETCH(QString, onDate);
    QFETCH(QString, daily);
    QFETCH(double, defined);
    QFETCH(double, controlMode);
    QFETCH(bool, autoLamp);
    Started f;
    f.setSlot(6, 3, onTime, onDate, "08:00:00", "21.12.2003");
    dailyFlag(f.t.OnTimes[6]) = daily;
    // Both flags start at 1, so the row that expects 0 shows that applyTimes really clears them,
    // along with the automatic lamp.
    f.t.TimesDefined[6] = 1;
    f.t.ControlMode[6] = 1;
    ProgramTestAccess::publish(f.program);
    QVERIFY(!f.program.applyTimes(6, {"Kütteahi", "100", "100"}));
    QCOMPARE(f.t.TimesDefined[6], defined);
    QCOMPARE(f.t.ControlMode[6], controlMode);
    QCOMPARE(f.display.autoLamp[6], autoLamp);
    QCOMPARE(f.store.value(Sections::Defined, numberedKey(Sections::Defined, 6)), numberText(defined));
    QCOMPARE(f.store.value(Sections::Control, numberedKey(Sections::Control, 6)), numberText(controlMode));
    // The slot edited in the table must have reached the store under its own key; a time of 0 is
    // written as well, not left out.
    QCOMPARE(f.store.value(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(6, timeEntry(3)))), onTime);
    // 8 outputs with 21 entries each: ten slots of time and date, and the daily flag.
    QCOMPARE(f.store.keyCount(Sections::OffTimes), 168);
}

// Every strobe timer takes its output's on duration; the strobing outputs' timers start, the others are
// left as they were.
void TestTimesRules::strobesStartedAndRetimed()
{
    Started f;
    // Put into the table directly, for an output other than the one applied below, to show that
    // applyTimes re-times more than its own output.
    f.t.StrobeOnMs[2] = 400;
    f.program.setOutputMode(2, true);
    f.program.setOutputMode(7, true);
    f.program.setOutputMode(7, false);
    // Started after the mode calls, so it is running whatever those calls did to it. Output 7 no
    // longer strobes, and applyTimes must not stop its timer.
    ManualTimer& left = f.clock.timer("StroboTaimer6");
    left.setInterval(100);
    left.start(); // left running by an earlier strobe
    QVERIFY(!f.program.applyTimes(1, {"Pump", "250", "100"}));
    QCOMPARE(f.t.OutputMode[2], 1);
    QCOMPARE(f.t.OutputMode[7], 0);
    QCOMPARE(f.store.value(Sections::Mode, numberedKey(Sections::Mode, 2)), QString("1"));
    QCOMPARE(f.store.value(Sections::Mode, numberedKey(Sections::Mode, 7)), QString("0"));
    QVERIFY(f.clock.timer("StroboTaimer1").isActive());
    QCOMPARE(f.clock.timer("StroboTaimer1").interval(), 400);
    // Output 1 is the one applied: its timer takes the new 250 but does not start, as the output
    // is not strobing.
    QCOMPARE(f.clock.timer("StroboTaimer0").interval(), 250);
    QVERIFY(!f.clock.timer("StroboTaimer0").isActive());
    QVERIFY(left.isActive());
    QCOMPARE(left.interval(), 100);
}

// The clock stands at 21.12.2003 12:00.
void TestTimesRules::slotNeverSwitches_data()
{
    QTest::addColumn<QDate>("onDate");
    QTest::addColumn<QDate>("offDate");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<bool>("never");
    const QDate today(2003, 12, 21), yesterday(2003, 12, 20), tomorrow(2003, 12, 22), unset(2000, 1, 1);
    QTest::newRow("both today") << today << today << false << false;
    QTest::newRow("both tomorrow") << tomorrow << tomorrow << false << false;
    // One past date is enough, whether it is the on or the off date, because the slot then cannot
    // complete its switching.
    QTest::newRow("on yesterday") << yesterday << today << false << true;
    QTest::newRow("off yesterday") << today << yesterday << false << true;
    QTest::newRow("off left at the unset date") << today << unset << false << true;
    // With the daily flag the dates no longer matter, so even the unset date does not make the
    // slot a dead one.
    QTest::newRow("past but daily") << unset << unset << true << false;
}

void TestTimesRules::slotNeverSwitches()
{
    QFETCH(QDate, onDate);
    QFETCH(QDate, offDate);
    QFETCH(bool, daily);
    QFETCH(bool, never);
    Started f;
    // Both times lie after 12:00, where the clock stands, so with today's date neither has passed
    // yet and the date alone decides the result.
    QCOMPARE(f.program.slotNeverSwitches({QTime(18, 0), onDate, QTime(23, 0), offDate, daily}), never);
    QCOMPARE(f.store.writeCount, 0);
}

void TestTimesRules::saveSlot_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<int>("timeIndex");
    QTest::addColumn<int>("dateIndex");
    QTest::addColumn<QString>("dailyText");
    // Slot n keeps its time at entry 2n - 1 and its date at 2n: slot 1 uses 1 and 2, slot 3 uses 5
    // and 6, slot 10 uses 19 and 20.
    QTest::newRow("first slot") << 1 << false << 1 << 2 << "0";
    QTest::newRow("third slot, daily") << 3 << true << 5 << 6 << "1";
    QTest::newRow("last slot") << 10 << true << 19 << 20 << "1";
}

void TestTimesRules::saveSlot()
{
    QFETCH(int, slot);
    QFETCH(bool, daily);
    QFETCH(int, timeIndex);
    QFETCH(int, dateIndex);
    QFETCH(QString, dailyText);
    Started f;
    // Single-digit parts are chosen on purpose: times and dates must be stored with leading zeros,
    // as in 07:05:09 and 02.01.2004.
    f.program.saveSlot(8, slot, {QTime(7, 5, 9), QDate(2003, 12, 21), QTime(23, 59, 59), QDate(2004, 1, 2), daily});
    QCOMPARE(f.t.OnTimes[8][timeIndex], QString("07:05:09"));
    QCOMPARE(f.t.OnTimes[8][dateIndex], QString("21.12.2003"));
    QCOMPARE(f.t.OffTimes[8][timeIndex], QString("23:59:59"));
    QCOMPARE(f.t.OffTimes[8][dateIndex], QString("02.01.2004"));
    // Entry 21 follows the last slot and exists once per list, so saving any slot sets the repeat
    // for all ten slots of the output.
    QCOMPARE(f.t.OnTimes[8][21], dailyText);
    QCOMPARE(f.t.OffTimes[8][21], dailyText);
    QCOMPARE(f.t.OnTimes[7][timeIndex], QString("0")); // other outputs untouched
    QCOMPARE(f.store.writeCount, 0);                   // the table only, until "Sobib"
}

void TestTimesRules::deleteSlotEndsOnlyTheOnListsRepeat()
{
    Started f;
    f.setSlot(4, 1, "07:00:00", "0", "08:00:00", "0");
    f.setSlot(4, 2, "12:00:00", "21.12.2003", "13:00:00", "21.12.2003");
    // Both lists repeat before the deletion, so the checks below can tell which flag was cleared.
    f.t.OnTimes[4][21] = "1";
    f.t.OffTimes[4][21] = "1";
    f.program.deleteSlot(4, 2);
    // Slot 2 uses entries 3 and 4; deleting writes 0 into them and does not move other slots up.
    QCOMPARE(f.t.OnTimes[4][3], QString("0"));
    QCOMPARE(f.t.OnTimes[4][4], QString("0"));
    QCOMPARE(f.t.OffTimes[4][3], QString("0"));
    QCOMPARE(f.t.OffTimes[4][4], QString("0"));
    QCOMPARE(f.t.OnTimes[4][21], QString("0"));
    // Only the on list's flag is cleared; the off list keeps repeating although its slot is gone
    // too.
    QCOMPARE(f.t.OffTimes[4][21], QString("1"));
    // Slot 1 keeps its times, but with the on list's flag at 0 it no longer repeats there.
    QCOMPARE(f.t.OnTimes[4][1], QString("07:00:00"));
    QCOMPARE(f.t.OffTimes[4][1], QString("08:00:00"));
    QCOMPARE(f.store.writeCount, 0);
}

void TestTimesRules::leadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("150ms") << "150ms" << 150.0;
    QTest::newRow("blanks") << "   200" << 200.0;
    QTest::newRow("fraction") << "150.5 ms" << 150.5;
    QTest::newRow("empty") << "" << 0.0;
    // Reading stops at the first character that cannot belong to a number, and here that is the
    // very first one, so the digits behind it are not found.
    QTest::newRow("text first") << "ms150" << 0.0;
}

void TestTimesRules::leadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The leading colons are needed: inside the class the plain name means this test slot and not
    // the function under test.
    QCOMPARE(::leadingNumber(text), value);
}

QTEST_GUILESS_MAIN(TestTimesRules)
#include "tst_timesrules.moc"
