/*
 * Works TimesDialog through its named controls and checks where an edit ends up. The dialog loads
 * the output in f.t.EditedOutput, so tests that pick an output set it before they construct the
 * dialog. onComSeivClick puts the shown slot into the table f.t and the program's rules;
 * onComOKClick checks the other entries and writes to f.store, whose counters show whether
 * anything was written. Questions and refusals are read from f.prompts.shown, and
 * f.prompts.answers holds the prepared replies. Dates and strobe ticks follow the fixture's clock.
 */
#include "DialogFixture.h"
#include "ProgramTestAccess.h"
#include "TimesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

// Title expected on the refusal of a bad entry; the questions checked below carry the title Sorvik
// instead.
static const QString settingsError = QStringLiteral("Sorviku seadete viga...");

// The dialog's control of that objectName; a dialog without it ends the run.
template <typename T> static T* control(const QObject& dialog, const QString& name)
{
    // findChild searches all levels, so controls inside the frames are found as well. It matches
    // the type along with the name: asking for a QTimeEdit under the name of a QDateEdit finds
    // nothing.
    T* w = dialog.findChild<T*>(name);
    // qFatal aborts the process, so callers can use the result without a null check.
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

// Outputs and slots are numbered from 1, list rows and strobe timers from 0. Slot n of an output
// has its time at entry 2n - 1 and its date at entry 2n, with on and off in separate tables; entry
// 21 is the output's daily flag. In the store the entries run on across the outputs under key
// number (output - 1) * 21 + entry, so slot 1 of output 2 is at 22 and 23.
class TestTimesDialog : public QObject {
    Q_OBJECT

private slots:
    void loadOfAnUnsetOutput();
    void names_data();
    void names();
    void durations_data();
    void durations();
    void refusedOffDurationThenCancel();
    void saveSlot();
    void deleteSlotEndsDailyRepeat();
    void offTimesOnlyGoesManual();
    void strobeOptionActsAtOnce();
    void pastDateIsAskedOnSave_data();
    void pastDateIsAskedOnSave();
    void deletedSlotTakesATypedDate();
    void dailyLabelTicksItsBox();
    void timePickerTakesDigitsAfterOneClick_data();
    void timePickerTakesDigitsAfterOneClick();
    void unsavedEditsAreAsked_data();
    void unsavedEditsAreAsked();
    void rulesOfASlot();
    void comingSwitchesList();
    void rulesRefused_data();
    void rulesRefused();
    void sunNoteOnAPolarDay();
};

void TestTimesDialog::loadOfAnUnsetOutput()
{
    DialogFixture f;
    f.t.EditedOutput = 2;
    TimesDialog d(f.program, f.prompts);
    QCOMPARE(d.windowTitle(), QString("Aegade seadmine"));
    // Pickers cannot be empty, so an unset time shows as midnight and an unset date as 1 January
    // 2000.
    QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0));
    QCOMPARE(control<QDateEdit>(d, "SisseKuup")->date(), QDate(2000, 1, 1));
    QCOMPARE(control<QDateEdit>(d, "ValjaKuup")->date(), QDate(2000, 1, 1));
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
    QCOMPARE(control<QLineEdit>(d, "StroboSeesAegText")->text(), QString("100"));
    QCOMPARE(control<QLineEdit>(d, "StroboValjasAegText")->text(), QString("100"));
    // Names are padded with blanks to 12 characters: "Väljund 2" has 9, so 3 follow.
    QCOMPARE(control<QLineEdit>(d, "KlahviNimiText")->text(), QString("Väljund 2   "));
    QCOMPARE(control<QListWidget>(d, "LylitumineList")->count(), 10);
    // An unset output starts in timer mode. The frame of the mode not chosen is disabled, so its
    // controls take no input.
    QVERIFY(control<QRadioButton>(d, "TimerModeOption")->isChecked());
    QVERIFY(control<QGroupBox>(d, "TimerFrame")->isEnabled());
    QVERIFY(!control<QGroupBox>(d, "StroboFrame")->isEnabled());
}

void TestTimesDialog::names_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // the store's, the table's and the frame's name afterwards
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("deletes");
    QTest::addColumn<int>("result");
    const QStringList tooLong{"Klahvi nimi pikem kui 12 sümbolit !"};
    // all eight outputs' sections: names, on and off times, strobe durations, defined flags, modes, control
    const int allWrites = 8 + 168 + 168 + 8 + 8 + 8 + 8 + 8, allDeletes = 8;
    const int accepted = int(QDialog::Accepted);
    // The 168 in allWrites is 8 outputs with 21 entries each, and the sum is 384. OK writes the
    // sections for all outputs, so a new name for output 5 alone gives this count.
    QTest::newRow("four letters padded") << "Pump"
                                         << "Pump        "
                                         << "Pump        " << QStringList{} << 0 << allWrites << allDeletes << accepted;
    QTest::newRow("twelve unchanged") << "Soojuspumbad"
                                      << "Soojuspumbad"
                                      << "Soojuspumbad" << QStringList{} << 0 << allWrites << allDeletes << accepted;
    // A refusal keeps the old name in the store, the table and the frame, but leaves the typed
    // text in the box so that it can be corrected. The result stays 0 because the dialog is not
    // accepted.
    QTest::newRow("thirteen refused") << "Soojuspumbad2"
                                      << "Väljund 5   "
                                      << "Soojuspumbad2" << tooLong << 1 << 0 << 0 << 0;
    // Blanks are not trimmed before the length is checked: 10 letters and 3 blanks make 13.
    QTest::newRow("trailing blanks count") << "Soojuspump   "
                                           << "Väljund 5   "
                                           << "Soojuspump   " << tooLong << 1 << 0 << 0 << 0;
}

void TestTimesDialog::names()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, boxText);
    QFETCH(QStringList, shown);
    QFETCH(int, beeps);
    QFETCH(int, writes);
    QFETCH(int, deletes);
    QFETCH(int, result);
    DialogFixture f;
    f.t.EditedOutput = 5;
    TimesDialog d(f.program, f.prompts);
    control<QLineEdit>(d, "KlahviNimiText")->setText(typed);
    // The handler is called directly and the dialog is not shown, so a refusal is seen in result()
    // and the counters rather than in visibility.
    d.onComOKClick();
    QStringList texts;
    for (const FakePrompts::Shown& s : f.prompts.shown) {
        texts << s.text;
        QCOMPARE(s.title, settingsError);
    }
    QCOMPARE(texts, shown);
    QCOMPARE(f.prompts.beeps, beeps);
    // Zero writes on a refusal mean that the name is checked before any section is written.
    QCOMPARE(f.store.writeCount, writes);
    QCOMPARE(f.store.deleteCount, deletes);
    QCOMPARE(f.t.KeyName[5], stored);
    QCOMPARE(f.store.value("KlahviNimi", "KlahviNimi 5"), stored);
    QCOMPARE(f.display.frame[5], stored);
    QCOMPARE(control<QLineEdit>(d, "KlahviNimiText")->text(), boxText);
    QCOMPARE(d.result(), result);
}

void TestTimesDialog::durations_data()
{
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("off");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("storedOn");
    QTest::addColumn<QString>("storedOff");
    QTest::addColumn<int>("interval"); // of output 1's strobe timer, which is not running: 0 until re-timed
    const QStringList onRefused{"Vale strobolambi põlemise aeg"};
    const QStringList offRefused{"Vale strobolambi kustunud oleku aeg"};
    const int accepted = int(QDialog::Accepted);
    QTest::newRow("100 and 1000") << "100"
                                  << "1000" << QStringList{} << accepted << "100"
                                  << "1000" << 100;
    // The number at the start of the text is taken, after leading blanks and without the unit: "
    // 150ms" is stored as 150. Fractions are kept, as 250.5 shows.
    QTest::newRow("150ms reads 150") << " 150ms"
                                     << "250.5" << QStringList{} << accepted << "150"
                                     << "250.5" << 150;
    // A refused on-duration ends the work before the timer is touched, so its interval is still 0.
    // The rows with 99 and 1001 lie just outside the accepted 100 to 1000.
    QTest::newRow("on 99") << "99"
                           << "100" << onRefused << 0 << "100"
                           << "100" << 0;
    QTest::newRow("on 1001") << "1001"
                             << "100" << onRefused << 0 << "100"
                             << "100" << 0;
    QTest::newRow("on empty") << ""
                              << "100" << onRefused << 0 << "100"
                              << "100" << 0;
    // The on-duration is handled first, so the timer is already set to 100 when the off-duration
    // is refused. The stored off-duration keeps its old value.
    QTest::newRow("off 99") << "100"
                            << "99" << offRefused << 0 << "100"
                            << "100" << 100;
    QTest::newRow("off text") << "100"
                              << "sada" << offRefused << 0 << "100"
                              << "100" << 100;
}

void TestTimesDialog::durations()
{
    QFETCH(QString, on);
    QFETCH(QString, off);
    QFETCH(QStringList, shown);
    QFETCH(int, result);
    QFETCH(QString, storedOn);
    QFETCH(QString, storedOff);
    QFETCH(int, interval);
    DialogFixture f;
    f.t.EditedOutput = 1;
    TimesDialog d(f.program, f.prompts);
    control<QLineEdit>(d, "StroboSeesAegText")->setText(on);
    control<QLineEdit>(d, "StroboValjasAegText")->setText(off);
    d.onComOKClick();
    QStringList texts;
    for (const FakePrompts::Shown& s : f.prompts.shown)
        texts << s.text;
    QCOMPARE(texts, shown);
    QCOMPARE(d.result(), result);
    QCOMPARE(f.store.value("StroboSees", "StroboSees 1"), storedOn);
    QCOMPARE(f.store.value("StroboVäljas", "StroboVäljas 1"), storedOff);
    // Output 1 is served by StroboTaimer0, and its interval takes the on-duration.
    QCOMPARE(f.clock.timer("StroboTaimer0").interval(), interval);
}

// OK works in order and takes nothing back: the name, the slot and the on-duration that passed
// before the bad off-duration stay in the store, and Cancel does not undo them. Only the refused
// value is missing, in the store and in the table.
void TestTimesDialog::refusedOffDurationThenCancel()
{
    DialogFixture f;
    f.t.EditedOutput = 2;
    TimesDialog d(f.program, f.prompts);
    control<QLineEdit>(d, "KlahviNimiText")->setText("Kütteahi");
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(6, 30));
    control<QDateEdit>(d, "SisseKuup")->setDate(QDate(2003, 12, 24));
    control<QDateEdit>(d, "ValjaKuup")->setDate(QDate(2003, 12, 24));
    // Saved before OK, which would otherwise ask about unsaved edits. Both dates lie after the
    // clock's day, so saving asks nothing either.
    d.onComSeivClick();
    control<QLineEdit>(d, "StroboSeesAegText")->setText("300");
    control<QLineEdit>(d, "StroboValjasAegText")->setText("5000");
    d.onComOKClick();
    QCOMPARE(f.prompts.shown.last().text, QString("Vale strobolambi kustunud oleku aeg"));
    QTest::mouseClick(control<QPushButton>(d, "ComCancel"), Qt::LeftButton);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(f.store.value("KlahviNimi", "KlahviNimi 2"), QString("Kütteahi    "));
    QCOMPARE(f.store.value("Sisseajad", "Sisseaeg 22"), QString("06:30:00"));
    QCOMPARE(f.store.value("Sisseajad", "Sisseaeg 23"), QString("24.12.2003"));
    QCOMPARE(f.store.value("StroboSees", "StroboSees 2"), QString("300"));
    QCOMPARE(f.store.value("StroboVäljas", "StroboVäljas 2"), QString("100"));
    QCOMPARE(f.t.StrobeOffMs[2], 100.0);
}

void TestTimesDialog::saveSlot()
{
    DialogFixture f;
    f.t.EditedOutput = 8;
    TimesDialog d(f.program, f.prompts);
    // Row 2 is slot 3, with its time at entry 2 * 3 - 1 = 5 and its date at entry 6.
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(2);
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(7, 5, 9));
    control<QDateEdit>(d, "SisseKuup")->setDate(QDate(2003, 12, 21));
    control<QTimeEdit>(d, "ValjaAeg")->setTime(QTime(23, 59, 59));
    control<QDateEdit>(d, "ValjaKuup")->setDate(QDate(2004, 1, 2));
    control<QCheckBox>(d, "DailyCheck")->setChecked(true);
    d.onComSeivClick();
    QCOMPARE(f.t.OnTimes[8][5], QString("07:05:09"));
    QCOMPARE(f.t.OnTimes[8][6], QString("21.12.2003"));
    QCOMPARE(f.t.OffTimes[8][5], QString("23:59:59"));
    QCOMPARE(f.t.OffTimes[8][6], QString("02.01.2004"));
    // The one daily box is written to both the on and the off table.
    QCOMPARE(f.t.OnTimes[8][21], QString("1"));
    QCOMPARE(f.t.OffTimes[8][21], QString("1"));
    QCOMPARE(f.store.writeCount, 0); // the table only, until OK
    // Going to another row and back makes the dialog load the slot from the table, which proves
    // that the values are stored there and were not just left in the pickers.
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(0);
    QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0));
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(2);
    QCOMPARE(control<QDateEdit>(d, "ValjaKuup")->date(), QDate(2004, 1, 2));
    QVERIFY(control<QCheckBox>(d, "DailyCheck")->isChecked());
}

// The daily flag belongs to the output, not to the slot, so deleting slot 2 also ends the repeat
// of slot 1, whose times stay. The flag is cleared in the on table alone and the box follows that
// one; the off table keeps its "1".
void TestTimesDialog::deleteSlotEndsDailyRepeat()
{
    DialogFixture f;
    // The arguments are output, slot, on-time, on-date, off-time and off-date, and "0" means
    // unset.
    f.setSlot(4, 1, "07:00:00", "0", "08:00:00", "0");
    f.setSlot(4, 2, "12:00:00", "0", "13:00:00", "0");
    f.t.OnTimes[4][21] = "1";
    f.t.OffTimes[4][21] = "1";
    f.t.EditedOutput = 4;
    TimesDialog d(f.program, f.prompts);
    QVERIFY(control<QCheckBox>(d, "DailyCheck")->isChecked());
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(1);
    d.onComDelTimeClick();
    QCOMPARE(f.t.OnTimes[4][3], QString("0"));
    QCOMPARE(f.t.OffTimes[4][4], QString("0"));
    QCOMPARE(f.t.OnTimes[4][21], QString("0"));
    QCOMPARE(f.t.OffTimes[4][21], QString("1"));
    QCOMPARE(f.t.OnTimes[4][1], QString("07:00:00"));
    // the pickers show the unset date, not the zero date of 1899
    QCOMPARE(control<QDateEdit>(d, "SisseKuup")->date(), QDate(2000, 1, 1));
    QCOMPARE(control<QDateEdit>(d, "ValjaKuup")->date(), QDate(2000, 1, 1));
    QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0));
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
}

// Off-times alone do not count as defined times. OK then clears TimesDefined and puts the output
// back to manual control, and the table, the lamp and the store must agree on it.
void TestTimesDialog::offTimesOnlyGoesManual()
{
    DialogFixture f;
    f.setSlot(6, 1, "0", "0", "08:00:00", "21.12.2003");
    f.t.TimesDefined[6] = 1;
    f.t.ControlMode[6] = 1;
    ProgramTestAccess::publish(f.program);
    f.t.EditedOutput = 6;
    TimesDialog d(f.program, f.prompts);
    d.onComOKClick();
    QCOMPARE(f.t.TimesDefined[6], 0);
    QCOMPARE(f.t.ControlMode[6], 0);
    QVERIFY(!f.display.autoLamp[6]);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 6"), QString("0"));
    QCOMPARE(f.store.value("Initsialiseeritud", "Initsialiseeritud 6"), QString("0"));
    // The whole section is written, 8 * 21 = 168 entries, including the unset ones.
    QCOMPARE(f.store.keyCount("Väljaajad"), 168);
}

void TestTimesDialog::strobeOptionActsAtOnce()
{
    DialogFixture f;
    f.clock.timer("StroboTaimer6").setInterval(100);
    f.clock.timer("StroboTaimer6").start(); // left running by an earlier strobe
    f.t.EditedOutput = 7;
    TimesDialog d(f.program, f.prompts);
    control<QRadioButton>(d, "StroboModeOption")->click();
    // The mode goes into the table on the click itself, without Save or OK.
    QCOMPARE(f.t.OutputMode[7], 1);
    QVERIFY(!control<QGroupBox>(d, "TimerFrame")->isEnabled());
    // 110 goes just past one interval of 100, so the timer that was left running ticks and its
    // handler finds the new mode.
    f.clock.advance(110);
    QVERIFY(f.box.relay(7)); // flashing before OK
    // Going back to timer mode also acts at once, and OK must then store that last choice.
    control<QRadioButton>(d, "TimerModeOption")->click();
    QCOMPARE(f.t.OutputMode[7], 0);
    d.onComOKClick();
    QCOMPARE(f.store.value("Mode", "Mode 7"), QString("0"));
}

// The clock stands at 21.12.2003 12:00: a dated time before that day never fires without the daily repeat.
void TestTimesDialog::pastDateIsAskedOnSave_data()
{
    QTest::addColumn<QDate>("onDate");
    QTest::addColumn<QDate>("offDate");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("onTime"); // the slot's entries in the table afterwards
    QTest::addColumn<QString>("onDateText");
    QTest::addColumn<QString>("offDateText");
    const QDate today(2003, 12, 21), yesterday(2003, 12, 20), unset(2000, 1, 1);
    QTest::newRow("both today") << today << today << false << false << 0 << "18:00:00"
                                << "21.12.2003"
                                << "21.12.2003";
    // Yes stores the slot with its past date unchanged; the question is a warning, not a refusal.
    QTest::newRow("on yesterday, keep") << yesterday << today << false << true << 1 << "18:00:00"
                                        << "20.12.2003"
                                        << "21.12.2003";
    QTest::newRow("on yesterday, don't") << yesterday << today << false << false << 1 << "0"
                                         << "0"
                                         << "0";
    // An off-date that was left alone is 1 January 2000 and counts as past. No then drops the
    // whole slot, including the on-time that was in order.
    QTest::newRow("off left at the unset date") << today << unset << false << false << 1 << "0"
                                                << "0"
                                                << "0";
    // A daily slot switches whatever its dates say, so nothing is asked and the past dates are
    // stored as they stand.
    QTest::newRow("past but daily") << unset << unset << true << false << 0 << "18:00:00"
                                    << "01.01.2000"
                                    << "01.01.2000";
}

void TestTimesDialog::pastDateIsAskedOnSave()
{
    QFETCH(QDate, onDate);
    QFETCH(QDate, offDate);
    QFETCH(bool, daily);
    QFETCH(bool, answer);
    QFETCH(int, asked);
    QFETCH(QString, onTime);
    QFETCH(QString, onDateText);
    QFETCH(QString, offDateText);
    DialogFixture f;
    f.t.EditedOutput = 5;
    TimesDialog d(f.program, f.prompts);
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(18, 0));
    control<QDateEdit>(d, "SisseKuup")->setDate(onDate);
    control<QTimeEdit>(d, "ValjaAeg")->setTime(QTime(23, 0));
    control<QDateEdit>(d, "ValjaKuup")->setDate(offDate);
    control<QCheckBox>(d, "DailyCheck")->setChecked(daily);
    // A reply is prepared in the rows without a question too; there it just stays unused.
    f.prompts.answers << answer;
    d.onComSeivClick();
    QCOMPARE(f.prompts.shown.size(), asked);
    for (const FakePrompts::Shown& s : f.prompts.shown) {
        QCOMPARE(s.icon, Prompts::Icon::Question);
        QCOMPARE(s.title, QString("Sorvik"));
        QVERIFY(s.text.contains("Kas salvestada ikkagi?"));
    }
    QCOMPARE(f.t.OnTimes[5][1], onTime);
    QCOMPARE(f.t.OnTimes[5][2], onDateText);
    QCOMPARE(f.t.OffTimes[5][2], offDateText);
}

void TestTimesDialog::deletedSlotTakesATypedDate()
{
    // Set before the dialog is made, because widgets take the default locale when they are
    // created. It is put back at the end, as the default holds for the whole process.
    QLocale::setDefault(QLocale(QLocale::Estonian, QLocale::Estonia));
    DialogFixture f;
    f.setSlot(1, 1, "07:00:00", "21.12.2003", "08:00:00", "21.12.2003");
    f.t.EditedOutput = 1;
    TimesDialog d(f.program, f.prompts);
    d.show();
    d.onComDelTimeClick();
    QCOMPARE(f.t.OnTimes[1][2], QString("0")); // stored unset as before
    QCOMPARE(control<QDateEdit>(d, "SisseKuup")->text(), QString("01.01.2000"));
    // a click on the year and the year typed in full: a two-digit year would be read as 19xx
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto* edit = control<QDateEdit>(d, "SisseKuup")->findChild<QLineEdit*>();
    const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
    // Four pixels left of the end of the text is inside the year, the last part of 01.01.2000.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(textWidth - 4, edit->height() / 2));
    // Runs the pending events, so that whatever the click has queued is done before the digits
    // arrive.
    QTest::qWait(0);
    QTest::keyClicks(edit, "2004");
    // The typed digits replace the year alone; day and month stay at 1 January from the unset
    // date.
    QTRY_COMPARE(control<QDateEdit>(d, "SisseKuup")->date(), QDate(2004, 1, 1));
    QLocale::setDefault(QLocale::c());
}

void TestTimesDialog::dailyLabelTicksItsBox()
{
    DialogFixture f;
    TimesDialog d(f.program, f.prompts);
    d.show();
    auto* label = d.findChild<QLabel*>("Label3");
    QVERIFY(label);
    // A buddy gives a QLabel only its keyboard shortcut. Ticking the box on a mouse click is extra
    // work of the dialog, so the link and the click are checked separately.
    QCOMPARE(label->buddy(), control<QCheckBox>(d, "DailyCheck"));
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(control<QCheckBox>(d, "DailyCheck")->isChecked());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
    control<QRadioButton>(d, "StroboModeOption")->click(); // a disabled frame takes no clicks
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
}

void TestTimesDialog::timePickerTakesDigitsAfterOneClick_data()
{
    // Percent of the width of "00:00:00": 10 falls on the hours, 50 on the middle of the minutes
    // and 85 on the seconds. The click alone must select that part, so that the digits replace it
    // and leave the others at 0.
    QTest::addColumn<int>("x"); // where the click lands, as a share of the text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QTime>("time");
    QTest::newRow("hours") << 10 << "07" << QTime(7, 0, 0);
    QTest::newRow("minutes") << 50 << "45" << QTime(0, 45, 0);
    // One digit must count at once, without a second one and without leaving the field.
    QTest::newRow("seconds, one digit") << 85 << "9" << QTime(0, 0, 9);
}

void TestTimesDialog::timePickerTakesDigitsAfterOneClick()
{
    QFETCH(int, x);
    QFETCH(QString, typed);
    QFETCH(QTime, time);
    DialogFixture f;
    TimesDialog d(f.program, f.prompts);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The picker shows its text in an inner QLineEdit, which is the widget a real click would hit.
    auto* edit = control<QTimeEdit>(d, "SisseAeg")->findChild<QLineEdit*>();
    QVERIFY(edit);
    const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3 + textWidth * x / 100, edit->height() / 2));
    QTest::qWait(0);
    QTest::keyClicks(edit, typed);
    QTRY_COMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), time);
}

// A slot typed into but not saved is not lost without a question: before "Sobib" (its click or Enter) and
// before another slot is chosen.
void TestTimesDialog::unsavedEditsAreAsked_data()
{
    QTest::addColumn<QString>("leave"); // "Sobib", "Enter", "slot"
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("onTime"); // slot 1's on-time afterwards

    QTest::newRow("Sobib, yes") << "Sobib" << true << "06:30:00";
    QTest::newRow("Sobib, no") << "Sobib" << false << "0";
    QTest::newRow("Enter, yes") << "Enter" << true << "06:30:00";
    QTest::newRow("Enter, no") << "Enter" << false << "0";
    QTest::newRow("another slot, yes") << "slot" << true << "06:30:00";
    QTest::newRow("another slot, no") << "slot" << false << "0";
}

void TestTimesDialog::unsavedEditsAreAsked()
{
    QFETCH(QString, leave);
    QFETCH(bool, answer);
    QFETCH(QString, onTime);
    DialogFixture f;
    f.t.EditedOutput = 3;
    TimesDialog d(f.program, f.prompts);
    d.show();
    // Both dates are ahead of the clock, so saving raises no question about a past date, and the
    // single question counted below is the one about unsaved edits.
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(6, 30));
    control<QDateEdit>(d, "SisseKuup")->setDate(QDate(2003, 12, 24));
    control<QDateEdit>(d, "ValjaKuup")->setDate(QDate(2003, 12, 24));
    f.prompts.answers << answer;
    // Return in the name field must take the same way out as a click on ComOK, including the
    // question.
    if (leave == "Sobib")
        QTest::mouseClick(control<QPushButton>(d, "ComOK"), Qt::LeftButton);
    else if (leave == "Enter")
        QTest::keyClick(control<QLineEdit>(d, "KlahviNimiText"), Qt::Key_Return);
    else
        control<QListWidget>(d, "LylitumineList")->setCurrentRow(4);
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].icon, Prompts::Icon::Question);
    QCOMPARE(f.prompts.shown[0].title, QString("Sorvik"));
    QCOMPARE(f.prompts.shown[0].text, QString("Salvesta muudatused?"));
    QCOMPARE(f.t.OnTimes[3][1], onTime);
    // After yes the edit is in the table, after no it is dropped. Either way nothing is pending
    // any more, so going back to slot 1 must not ask again.
    if (leave == "slot") {
        QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0)); // slot 5 as it is
        control<QListWidget>(d, "LylitumineList")->setCurrentRow(0);
        QCOMPARE(f.prompts.shown.size(), 1); // nothing typed since: no question
    } else {
        // No refuses the edit, not the closing: the dialog still goes away, and the store gets "0"
        // for the on-time under key (3 - 1) * 21 + 1 = 43.
        QVERIFY(!d.isVisible());
        QCOMPARE(f.store.value(Sections::OnTimes, "Sisseaeg 43"), onTime);
    }
    // nothing typed: no question at all
    DialogFixture g;
    g.t.EditedOutput = 3;
    TimesDialog e(g.program, g.prompts);
    // Choosing a row fills the pickers from code, and that must not be taken for typing; otherwise
    // OK would ask here.
    control<QListWidget>(e, "LylitumineList")->setCurrentRow(3);
    e.onComOKClick();
    QCOMPARE(g.prompts.shown.size(), 0);
}

void TestTimesDialog::rulesOfASlot()
{
    DialogFixture f;
    f.t.EditedOutput = 2;
    {
        // The block destroys the first dialog, so the one opened later has nothing to show but
        // what the program has kept.
        TimesDialog d(f.program, f.prompts);
        control<QListWidget>(d, "LylitumineList")->setCurrentRow(1);
        // Paev1 to Paev5 are Monday to Friday and set bits 0 to 4: 1 + 2 + 4 + 8 + 16 = 31 = 0x1f.
        for (int day : {1, 2, 3, 4, 5})
            control<QCheckBox>(d, QString("Paev%1").arg(day))->setChecked(true);
        // Index 2 is sunset, and together with the offset it is written as one text,
        // "päikeseloojang-30".
        control<QComboBox>(d, "SisseAlus")->setCurrentIndex(2);
        control<QSpinBox>(d, "SisseNihe")->setValue(-30);
        control<QTimeEdit>(d, "ValjaAeg")->setTime(QTime(23, 0));
        control<QLineEdit>(d, "MaxSeesText")->setText("2h");
        d.onComSeivClick();
        QCOMPARE(f.prompts.shown.size(), 0); // a weekday slot's past date is no question
        QCOMPARE(f.program.rules().slot(2, 2).days, quint8(0x1f));
        QCOMPARE(sunTimeText(f.program.rules().slot(2, 2).on), QString("päikeseloojang-30"));
        // The off side still goes by its clock time of 23:00, so it has no sun rule and gets no
        // key in the store below.
        QVERIFY(!f.program.rules().slot(2, 2).off.isSet());
        QCOMPARE(f.store.writeCount, 0); // the table only, until OK
        d.onComOKClick();
        QCOMPARE(f.prompts.shown.size(), 0);
    }
    // Rules are numbered by slot across the outputs, 10 to an output: (2 - 1) * 10 + 2 = 12. The
    // text puts Monday first, so 0x1f reads 1111100.
    QCOMPARE(f.store.value(RuleSections::Weekdays, "Päevad 12"), QString("1111100"));
    QCOMPARE(f.store.value(RuleSections::SunTimes, "Sisse 12"), QString("päikeseloojang-30"));
    QVERIFY(!f.store.has(RuleSections::SunTimes, "Välja 12"));
    // The limit belongs to the output, so its key ends in 2, not 12. It is stored in seconds: 2 *
    // 3600 = 7200.
    QCOMPARE(f.store.value(RuleSections::MaxOnTime, "Lülita välja pärast 2"), QString("7200"));
    // Slots without weekdays get no key, so there is one here and not one per slot.
    QCOMPARE(f.store.keyCount(RuleSections::Weekdays), 1);
    // opened again, the slot shows its rules
    TimesDialog again(f.program, f.prompts);
    // The dialog opens on slot 1, which was given no weekdays, so its box must be clear although
    // slot 2 has it ticked.
    QVERIFY(!control<QCheckBox>(again, "Paev1")->isChecked());
    control<QListWidget>(again, "LylitumineList")->setCurrentRow(1);
    QVERIFY(control<QCheckBox>(again, "Paev5")->isChecked());
    QVERIFY(!control<QCheckBox>(again, "Paev6")->isChecked());
    QCOMPARE(control<QComboBox>(again, "SisseAlus")->currentText(), QString("päikeseloojang"));
    QCOMPARE(control<QSpinBox>(again, "SisseNihe")->value(), -30);
    QCOMPARE(control<QLineEdit>(again, "MaxSeesText")->text(), QString("2h"));
    // deleting the slot ends its rules too
    again.onComDelTimeClick();
    QCOMPARE(f.program.rules().slot(2, 2), SlotRule{});
    QVERIFY(!control<QCheckBox>(again, "Paev5")->isChecked());
}

void TestTimesDialog::comingSwitchesList()
{
    DialogFixture f; // Sunday 21 December 2003, 12:00
    f.t.EditedOutput = 4;
    TimesDialog d(f.program, f.prompts);
    QListWidget* list = control<QListWidget>(d, "JargmisedList");
    // With no switch to come the list holds one line that says so, rather than being empty.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("Ühtegi lülitust pole tulemas"));
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(0);
    // Only weekdays are chosen and the dates stay unset, so the coming dates must be worked out
    // from the clock.
    control<QCheckBox>(d, "Paev1")->setChecked(true);
    control<QCheckBox>(d, "Paev3")->setChecked(true);
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(7, 0));
    control<QTimeEdit>(d, "ValjaAeg")->setTime(QTime(8, 30));
    d.onComSeivClick();
    // Saving refreshes the list at once, without OK. Two weekdays with an on and an off each, over
    // two weeks, make 8 lines in order of time, from Monday the 22nd to Wednesday the 31st; E and
    // K are the letters for those two days.
    QCOMPARE(list->count(), 8);
    QCOMPARE(list->item(0)->text(), QString("E 22.12.2003 07:00:00 sisse"));
    QCOMPARE(list->item(1)->text(), QString("E 22.12.2003 08:30:00 välja"));
    QCOMPARE(list->item(2)->text(), QString("K 24.12.2003 07:00:00 sisse"));
    QCOMPARE(list->item(7)->text(), QString("K 31.12.2003 08:30:00 välja"));
}

void TestTimesDialog::rulesRefused_data()
{
    QTest::addColumn<QString>("maxOn");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("message"); // empty: taken

    const QString badTime = "Vale väljalülituse aeg: kirjuta näiteks 90s, 15m või 2h (1 sekund kuni 24 tundi) või "
                            "jäta tühjaks";
    const QString badPlace = "Vale asukoht: laiuskraad peab olema -90 kuni 90 ja pikkuskraad -180 kuni 180 (näiteks "
                             "59,437 ja 24,754)";
    // The two rows for the time have a good place, and the two for the place leave the maximum
    // empty, which is allowed, so the message shows which check refused the entry. 25h fails
    // because the limit is 24 hours.
    QTest::newRow("25 hours") << "25h"
                              << "59.437"
                              << "24.754" << badTime;
    QTest::newRow("no unit's number") << "m"
                                      << "59.437"
                                      << "24.754" << badTime;
    QTest::newRow("north of the pole") << ""
                                       << "90.5"
                                       << "24.754" << badPlace;
    QTest::newRow("no number") << ""
                               << "Tallinn"
                               << "24.754" << badPlace;
    // A decimal comma is read as a point and stored as one, so 69,65 becomes 69.65. The limit of
    // 15m becomes 15 * 60 = 900 seconds.
    QTest::newRow("a comma taken") << "15m"
                                   << "69,65"
                                   << "18,96"
                                   << "";
}

void TestTimesDialog::rulesRefused()
{
    QFETCH(QString, maxOn);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, message);
    DialogFixture f;
    f.t.EditedOutput = 6;
    TimesDialog d(f.program, f.prompts);
    // Shown so that isVisible() can tell the two outcomes apart: a refusal keeps the dialog open,
    // acceptance closes it.
    d.show();
    control<QLineEdit>(d, "MaxSeesText")->setText(maxOn);
    control<QLineEdit>(d, "LaiusText")->setText(latitude);
    control<QLineEdit>(d, "PikkusText")->setText(longitude);
    d.onComOKClick();
    if (message.isEmpty()) {
        QVERIFY(!d.isVisible());
        QCOMPARE(f.prompts.shown.size(), 0);
        QCOMPARE(f.store.value(RuleSections::Location, "Laiuskraad"), QString("69.65"));
        QCOMPARE(f.store.value(RuleSections::Location, "Pikkuskraad"), QString("18.96"));
        QCOMPARE(f.program.rules().maxOnSeconds[6], 900);
        return;
    }
    QVERIFY(d.isVisible());
    QCOMPARE(f.prompts.beeps, 1);
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].icon, Prompts::Icon::Critical);
    QCOMPARE(f.prompts.shown[0].title, settingsError);
    QCOMPARE(f.prompts.shown[0].text, message);
    QCOMPARE(f.store.writeCount, 0); // refused before anything is written, as a long name is
}

void TestTimesDialog::sunNoteOnAPolarDay()
{
    DialogFixture f;
    // On 21 June the sun does not set at latitude 69.65, so that day has neither a sunrise nor a
    // sunset to switch by.
    f.clock.set(QDateTime(QDate(2026, 6, 21), QTime(12, 0)));
    ProgramTestAccess::rules(f.program).latitude = 69.65;
    ProgramTestAccess::rules(f.program).longitude = 18.96;
    f.t.EditedOutput = 1;
    TimesDialog d(f.program, f.prompts);
    QLabel* note = control<QLabel>(d, "PaikeseMarkus");
    // Both switches still go by the clock, so the missing sunset affects nothing and no note
    // appears.
    QCOMPARE(note->text(), QString());
    // Choosing a sun time for the off side updates the note at once, before saving, and only the
    // affected switch is named.
    control<QComboBox>(d, "ValjaAlus")->setCurrentIndex(2);
    QCOMPARE(note->text(), QString("Täna päike ei tõuse või ei looju: väljalülitus täna ei toimu."));
    // Chosen second but named first: the note lists on before off, whatever the order of the
    // choices.
    control<QComboBox>(d, "SisseAlus")->setCurrentIndex(1);
    QCOMPARE(note->text(), QString("Täna päike ei tõuse või ei looju: sisselülitus ja väljalülitus täna ei toimu."));
    // Assigning to the rules does not tell the dialog anything, so the offset is changed
    // afterwards to have the note worked out again. It must then use the new place, where the sun
    // does set on that day, and not the one from when the dialog was opened.
    ProgramTestAccess::rules(f.program).latitude = 59.437;
    ProgramTestAccess::rules(f.program).longitude = 24.754;
    control<QSpinBox>(d, "SisseNihe")->setValue(10);
    QCOMPARE(note->text(), QString());
}

// Brings its own main(), so this class must be built as a separate program from the other test
// class, which has one too.
QTEST_MAIN(TestTimesDialog)
#include "tst_timesdialog.moc"
