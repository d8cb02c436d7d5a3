#include "DialogFixture.h"
#include "ProgramTestAccess.h"
#include "TimesDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

static const QString settingsError = QStringLiteral("Sorviku seadete viga...");

// The dialog's control of that objectName; a dialog without it ends the run.
template <typename T> static T* control(const QObject& dialog, const QString& name)
{
    T* w = dialog.findChild<T*>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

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
};

void TestTimesDialog::loadOfAnUnsetOutput()
{
    DialogFixture f;
    f.t.EditedOutput = 2;
    TimesDialog d(f.program, f.prompts);
    QCOMPARE(d.windowTitle(), QString("Aegade seadmine"));
    QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0));
    QCOMPARE(control<QDateEdit>(d, "SisseKuup")->date(), QDate(2000, 1, 1));
    QCOMPARE(control<QDateEdit>(d, "ValjaKuup")->date(), QDate(2000, 1, 1));
    QVERIFY(!control<QCheckBox>(d, "DailyCheck")->isChecked());
    QCOMPARE(control<QLineEdit>(d, "StroboSeesAegText")->text(), QString("100"));
    QCOMPARE(control<QLineEdit>(d, "StroboValjasAegText")->text(), QString("100"));
    QCOMPARE(control<QLineEdit>(d, "KlahviNimiText")->text(), QString("Väljund 2   "));
    QCOMPARE(control<QListWidget>(d, "LylitumineList")->count(), 10);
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
    QTest::newRow("four letters padded") << "Pump"
                                         << "Pump        "
                                         << "Pump        " << QStringList{} << 0 << allWrites << allDeletes << accepted;
    QTest::newRow("twelve unchanged") << "Soojuspumbad"
                                      << "Soojuspumbad"
                                      << "Soojuspumbad" << QStringList{} << 0 << allWrites << allDeletes << accepted;
    QTest::newRow("thirteen refused") << "Soojuspumbad2"
                                      << "Väljund 5   "
                                      << "Soojuspumbad2" << tooLong << 1 << 0 << 0 << 0;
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
    d.onComOKClick();
    QStringList texts;
    for (const FakePrompts::Shown& s : f.prompts.shown) {
        texts << s.text;
        QCOMPARE(s.title, settingsError);
    }
    QCOMPARE(texts, shown);
    QCOMPARE(f.prompts.beeps, beeps);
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
    QTest::newRow("150ms reads 150") << " 150ms"
                                     << "250.5" << QStringList{} << accepted << "150"
                                     << "250.5" << 150;
    QTest::newRow("on 99") << "99"
                           << "100" << onRefused << 0 << "100"
                           << "100" << 0;
    QTest::newRow("on 1001") << "1001"
                             << "100" << onRefused << 0 << "100"
                             << "100" << 0;
    QTest::newRow("on empty") << ""
                              << "100" << onRefused << 0 << "100"
                              << "100" << 0;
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
    QCOMPARE(f.clock.timer("StroboTaimer0").interval(), interval);
}

void TestTimesDialog::refusedOffDurationThenCancel()
{
    DialogFixture f;
    f.t.EditedOutput = 2;
    TimesDialog d(f.program, f.prompts);
    control<QLineEdit>(d, "KlahviNimiText")->setText("Kütteahi");
    control<QTimeEdit>(d, "SisseAeg")->setTime(QTime(6, 30));
    control<QDateEdit>(d, "SisseKuup")->setDate(QDate(2003, 12, 24));
    control<QDateEdit>(d, "ValjaKuup")->setDate(QDate(2003, 12, 24));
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
    QCOMPARE(f.t.OnTimes[8][21], QString("1"));
    QCOMPARE(f.t.OffTimes[8][21], QString("1"));
    QCOMPARE(f.store.writeCount, 0); // the table only, until OK
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(0);
    QCOMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), QTime(0, 0));
    control<QListWidget>(d, "LylitumineList")->setCurrentRow(2);
    QCOMPARE(control<QDateEdit>(d, "ValjaKuup")->date(), QDate(2004, 1, 2));
    QVERIFY(control<QCheckBox>(d, "DailyCheck")->isChecked());
}

void TestTimesDialog::deleteSlotEndsDailyRepeat()
{
    DialogFixture f;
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
    QCOMPARE(f.t.OutputMode[7], 1);
    QVERIFY(!control<QGroupBox>(d, "TimerFrame")->isEnabled());
    f.clock.advance(110);
    QVERIFY(f.box.relay(7)); // flashing before OK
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
    QTest::newRow("on yesterday, keep") << yesterday << today << false << true << 1 << "18:00:00"
                                        << "20.12.2003"
                                        << "21.12.2003";
    QTest::newRow("on yesterday, don't") << yesterday << today << false << false << 1 << "0"
                                         << "0"
                                         << "0";
    QTest::newRow("off left at the unset date") << today << unset << false << false << 1 << "0"
                                                << "0"
                                                << "0";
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
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(textWidth - 4, edit->height() / 2));
    QTest::qWait(0);
    QTest::keyClicks(edit, "2004");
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
    QTest::addColumn<int>("x"); // where the click lands, as a share of the text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QTime>("time");
    QTest::newRow("hours") << 10 << "07" << QTime(7, 0, 0);
    QTest::newRow("minutes") << 50 << "45" << QTime(0, 45, 0);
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
    auto* edit = control<QTimeEdit>(d, "SisseAeg")->findChild<QLineEdit*>();
    QVERIFY(edit);
    const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(3 + textWidth * x / 100, edit->height() / 2));
    QTest::qWait(0);
    QTest::keyClicks(edit, typed);
    QTRY_COMPARE(control<QTimeEdit>(d, "SisseAeg")->time(), time);
}

QTEST_MAIN(TestTimesDialog)
#include "tst_timesdialog.moc"
