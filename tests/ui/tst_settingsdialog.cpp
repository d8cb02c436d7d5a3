/*
 * Checks the settings dialog against a fixture with a fake display, recorded prompts, a
 * hand-driven clock and a simulated box. The tests set controls, press OK or cancel, then compare
 * the store, the program's state and the display. Several pin down the order in which OK works:
 * what comes before a failed check stays saved, what comes after it is not reached. Where the
 * program would open another dialog, a callback on the host or the prompts stands in, and it must
 * be set before the action that triggers it.
 */
#include "DialogFixture.h"
#include "SettingsDialog.h"
#include "TimesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

static const QString settingsError = QStringLiteral("Sorviku seadete viga...");

// The dialog's control of that objectName; a dialog without it ends the run.
template <typename T> static T* control(const QObject& dialog, const QString& name)
{
    T* w = dialog.findChild<T*>(name);
    // qFatal aborts the whole run, so callers can use the pointer without a null check.
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void fill();
    void emptyFirstAddressWithFilter();
    void mailOnWithEmptyKeyword();
    void portThatCannotOpen();
    void com3Stored();
    void portInUseKeptWhileOpenAndOnCancel();
    void intervals_data();
    void intervals();
    void refillAfterTimesDialog();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void keywordMasked();
    void autoOpensSettingsThenSwitchesOn();
};

void TestSettingsDialog::fill()
{
    DialogFixture f;
    // Devices are keyed by port number while the list counts from 0, so the device of port 2 is
    // the tooltip of item 1.
    f.portDevices[2] = "/dev/ttyUSB0";
    f.store.set(Sections::Settings, Keys::PrefAdrText, "boss@example.ee");
    f.store.set(Sections::Settings, Keys::MailCheckInt, "1");
    // Names are stored padded to 12 characters, here 4 letters and 8 spaces, and the padding must
    // survive on the button and in KeyName.
    f.storeOutput(Sections::Names, 2, "Pump        ");
    SettingsDialog d(f.host);
    QCOMPARE(d.windowTitle(), QString("Sorvik - seaded"));
    QCOMPARE(d.size(), QSize(505, 340));
    QCOMPARE(control<QLineEdit>(d, "PrefAdrText")->text(), QString("boss@example.ee"));
    QCOMPARE(control<QLineEdit>(d, "PrefAdrText1")->toolTip(),
             QString("2. lubatud meiliaadress, siia kinnitust EI SAADETA!"));
    // The stored value is the row, not the minutes: "1" selects the second row, which stands for
    // 10 minutes.
    QCOMPARE(control<QListWidget>(d, "MailCheckIntList")->currentRow(), 1);
    QCOMPARE(control<QComboBox>(d, "PortCombo")->count(), 4);
    QCOMPARE(control<QComboBox>(d, "PortCombo")->itemText(2), QString("Com3"));
    QCOMPARE(control<QComboBox>(d, "PortCombo")->currentIndex(), 0);
    QCOMPARE(control<QComboBox>(d, "PortCombo")->itemData(1, Qt::ToolTipRole).toString(), QString("/dev/ttyUSB0"));
    QCOMPARE(control<QComboBox>(d, "PortCombo")->itemData(0, Qt::ToolTipRole).toString(), QString("Seadet ei leitud"));
    QCOMPARE(control<QPushButton>(d, "ComRelee2")->text(), QString("Pump        "));
    // Building the dialog also loads the names into the program's shared state, not only onto its
    // buttons.
    QCOMPARE(f.t.KeyName[2], QString("Pump        "));
    QCOMPARE(control<QLineEdit>(d, "SubjectText")->text(), QString("kaspurint"));
    QVERIFY(control<QPushButton>(d, "ComOK")->isDefault());
}

void TestSettingsDialog::emptyFirstAddressWithFilter()
{
    DialogFixture f;
    SettingsDialog d(f.host);
    control<QCheckBox>(d, "MailEnabledCheck")->setChecked(false);
    // The filter is on while the first address is empty; the second address is filled to show that
    // it does not make up for the first.
    control<QCheckBox>(d, "PrefAdrOnlyCheck")->setChecked(true);
    control<QLineEdit>(d, "PrefAdrText")->clear();
    control<QLineEdit>(d, "PrefAdrText1")->setText("teine@example.ee");
    QTest::mouseClick(control<QPushButton>(d, "ComOK"), Qt::LeftButton);
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, QString("1. eelistatud aadressi väli on tühi!"));
    QCOMPARE(f.prompts.shown[0].title, settingsError);
    QVERIFY(f.prompts.shown[0].icon == Prompts::Icon::Critical);
    QCOMPARE(f.prompts.beeps, 1);
    // 0 is the result of a dialog that was never accepted, so the refusal has not closed it with
    // success.
    QCOMPARE(d.result(), 0);
    // The two check boxes were saved before the address check failed and are not rolled back.
    QCOMPARE(f.store.value("Seaded", "MailEnabled"), QString("0"));
    QCOMPARE(f.store.value("Seaded", "PrefAdrOnly"), QString("1"));
    QCOMPARE(f.store.value("Seaded", "PrefAdrText1"), QString("")); // not reached
}

void TestSettingsDialog::mailOnWithEmptyKeyword()
{
    DialogFixture f;
    SettingsDialog d(f.host);
    control<QCheckBox>(d, "MailEnabledCheck")->setChecked(true);
    control<QLineEdit>(d, "SubjectText")->clear();
    bool iconShown = false, timerRunning = false;
    // The callback runs at the moment the message is shown, so it catches the state in the middle
    // of OK: mail checking is already on when the empty keyword is reported.
    f.prompts.onMessage = [&](const FakePrompts::Shown&) {
        iconShown = f.display.mailIcon;
        timerRunning = f.clock.timer("PostiKell").isActive();
    };
    d.onComOKClick();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, QString("Tunnussõna väli on tühi!"));
    QVERIFY(iconShown);
    QVERIFY(timerRunning);
    // The empty keyword was not written; the earlier one stays.
    QCOMPARE(f.store.value("Seaded", "Subjekt"), QString("kaspurint"));
    // Cancel does not take back what the failed OK had already switched on and saved.
    d.onComCancelClick();
    QCOMPARE(f.t.MailEnabled, 1);
    QCOMPARE(f.store.value("Seaded", "MailEnabled"), QString("1"));
    QVERIFY(f.clock.timer("PostiKell").isActive());
}

void TestSettingsDialog::portThatCannotOpen()
{
    DialogFixture f;
    SettingsDialog d(f.host);
    // Index 2 is Com3, for which the simulator has no port here, so opening it fails.
    control<QComboBox>(d, "PortCombo")->setCurrentIndex(2);
    control<QLineEdit>(d, "SubjectText")->setText("uus");
    control<QCheckBox>(d, "LogCheck")->setChecked(true);
    control<QCheckBox>(d, "ConfirmCheck")->setChecked(true);
    d.onComOKClick();
    QCOMPARE(f.prompts.shown.size(), 1);
    QCOMPARE(f.prompts.shown[0].text, QString("Valitud pordi aktiveerimine ei õnnestunud"));
    QCOMPARE(f.prompts.shown[0].title, QString("Sorvik"));
    QCOMPARE(d.result(), 0);
    // After the failure the display, the box and the store all still name port 1.
    QCOMPARE(f.display.port, QString("1"));
    QCOMPARE(f.box.portNumber(), 1);
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("1"));
    QCOMPARE(f.store.value("Seaded", "Confirm"), QString("1")); // saved before the port test
    // The keyword and the log setting come after the port test, so they keep their old values
    // although both controls were changed.
    QCOMPARE(f.store.value("Seaded", "Subjekt"), QString("kaspurint"));
    QCOMPARE(f.store.value("Seaded", "Logi"), QString("0"));
    // frames still reach the box on the previous port
    f.t.OutputState[1] = 1;
    // One step of the 10 ms clock is enough to send a frame with the new output state.
    f.clock.advance(10);
    QVERIFY(f.box.relay(1));
}

void TestSettingsDialog::com3Stored()
{
    DialogFixture f;
    // The port now exists on the simulator, so the choice that fails in portThatCannotOpen goes
    // through.
    f.box.addEmptyPort(3);
    SettingsDialog d(f.host);
    control<QComboBox>(d, "PortCombo")->setCurrentIndex(2);
    d.onComOKClick();
    QVERIFY(f.prompts.shown.isEmpty());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("3"));
    QCOMPARE(f.display.port, QString("3"));
    QCOMPARE(f.box.portNumber(), 3);
}

// The port in use may differ from the stored one (start-up fell back to port 2 because the stored one
// failed): opening the dialog and cancelling must not send the frames to the failing port.
void TestSettingsDialog::portInUseKeptWhileOpenAndOnCancel()
{
    DialogFixture f;
    // Only the store is changed; the running program stays on port 1.
    f.store.set(Sections::Settings, Keys::Port, "3"); // no box on port 3
    {
        SettingsDialog d(f.host);
        QCOMPARE(control<QComboBox>(d, "PortCombo")->currentIndex(), 2); // the stored choice is what the list shows
        f.t.OutputState[4] = 1;
        f.clock.advance(10);
        QVERIFY(f.box.relay(4)); // the clock keeps switching on the port in use
        d.onComCancelClick();
    }
    // Checked after the dialog is destroyed, so neither cancelling nor the destructor may have
    // moved the port.
    QCOMPARE(f.box.portNumber(), 1);
    QCOMPARE(f.display.port, QString("1"));
    f.t.OutputState[5] = 1;
    f.clock.advance(10);
    QVERIFY(f.box.relay(5));
    // Falling back or cancelling must not replace the stored choice with the port in use.
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("3"));
}

void TestSettingsDialog::intervals_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("minutes");
    QTest::newRow("5") << 0 << 5;
    QTest::newRow("10") << 1 << 10;
    QTest::newRow("15") << 2 << 15;
}

void TestSettingsDialog::intervals()
{
    QFETCH(int, row);
    QFETCH(int, minutes);
    DialogFixture f;
    SettingsDialog d(f.host);
    control<QCheckBox>(d, "MailEnabledCheck")->setChecked(true);
    control<QListWidget>(d, "MailCheckIntList")->setCurrentRow(row);
    d.onComOKClick();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // The row goes to the store and the minutes to the running program: for row 2 the store holds
    // "2" and the interval is 15.
    QCOMPARE(f.t.MailIntervalMinutes, minutes);
    QCOMPARE(f.store.value("Seaded", "MailCheckInt"), QString::number(row));
    QVERIFY(f.clock.timer("PostiKell").isActive());
    QVERIFY(f.display.mailIcon);
}

void TestSettingsDialog::refillAfterTimesDialog()
{
    DialogFixture f;
    // Stands in for the times dialog: the output must already be chosen when it opens, and a new
    // name is stored as that dialog might do.
    f.host.onTimes = [&] {
        QCOMPARE(f.t.EditedOutput, 4);
        f.storeOutput(Sections::Names, 4, "Lamp        ");
    };
    SettingsDialog d(f.host);
    control<QLineEdit>(d, "PrefAdrText")->setText("typed but not confirmed");
    QTest::mouseClick(control<QPushButton>(d, "ComRelee4"), Qt::LeftButton);
    QCOMPARE(f.host.timesOpened, 1);
    // Coming back refills every control from the store, so text that was typed but not confirmed
    // is lost.
    QCOMPARE(control<QLineEdit>(d, "PrefAdrText")->text(), QString(""));
    QCOMPARE(control<QPushButton>(d, "ComRelee4")->text(), QString("Lamp        "));
    // The refill must replace the list items; adding them again would give 8 ports and 6
    // intervals.
    QCOMPARE(control<QComboBox>(d, "PortCombo")->count(), 4);
    QCOMPARE(control<QListWidget>(d, "MailCheckIntList")->count(), 3);
    d.onComCancelClick();
    // After closing, the display carries the new name too, even though the dialog was cancelled.
    QCOMPARE(f.display.frame[4], QString("Lamp        "));
}

// Enter and Space press the button that has the focus, as in the main window: Enter on an output's button
// opens its times instead of closing the dialog with "Sobib". Enter in a text box is still "Sobib".
void TestSettingsDialog::keysPressTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected"); // what happened
    // Three keys with six controls give 18 rows, and the text box row below makes 19.
    for (const auto& [name, key] :
         {std::pair{"Enter", int(Qt::Key_Return)}, std::pair{"keypad Enter", int(Qt::Key_Enter)},
          std::pair{"Space", int(Qt::Key_Space)}}) {
        QTest::newRow(qPrintable(QString("%1 on an output").arg(name))) << "ComRelee3" << key << "times 3";
        QTest::newRow(qPrintable(QString("%1 on Loe logi").arg(name))) << "ComLog" << key << "log";
        QTest::newRow(qPrintable(QString("%1 on Skeem").arg(name))) << "ComSkeem" << key << "schematic";
        QTest::newRow(qPrintable(QString("%1 on Unusta").arg(name))) << "ComCancel" << key << "rejected";
        QTest::newRow(qPrintable(QString("%1 on Sobib").arg(name))) << "ComOK" << key << "accepted";
        QTest::newRow(qPrintable(QString("%1 on a check box").arg(name))) << "ConfirmCheck" << key << "toggled";
    }
    // A text box does not take Enter as a press, so the key goes on to the default button, ComOK.
    QTest::newRow("Enter in a text box") << "PrefAdrText1" << int(Qt::Key_Return) << "accepted";
}

void TestSettingsDialog::keysPressTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, expected);
    DialogFixture f;
    // Collects every effect of the key press. It is compared with a list of one entry, so an extra
    // effect, such as opening the times and also closing the dialog, fails as well.
    QStringList happened;
    f.host.onTimes = [&] { happened << QString("times %1").arg(f.t.EditedOutput); };
    f.host.onLogViewer = [&] { happened << "log"; };
    f.host.onSchematic = [&] { happened << "schematic"; };
    SettingsDialog d(f.host);
    d.show();
    // Keyboard focus is only dependable in an active window, so the test waits for that before
    // setting it.
    QVERIFY(QTest::qWaitForWindowActive(&d));
    const bool confirmWas = control<QCheckBox>(d, "ConfirmCheck")->isChecked();
    // Looked up as a plain QWidget because the rows name buttons, a check box and a text box.
    QWidget* w = control<QWidget>(d, focus);
    w->setFocus();
    QCOMPARE(d.focusWidget(), w);
    QTest::keyClick(w, Qt::Key(key));
    QTest::qWait(200); // a pressed button clicks when its animation ends
    // The dialog was shown above, so being hidden now means that the key closed it.
    if (d.isHidden())
        happened << (d.result() == QDialog::Accepted ? "accepted" : "rejected");
    if (control<QCheckBox>(d, "ConfirmCheck")->isChecked() != confirmWas)
        happened << "toggled";
    QCOMPARE(happened, QStringList{expected});
}

void TestSettingsDialog::keywordMasked()
{
    DialogFixture f;
    SettingsDialog d(f.host);
    QCOMPARE(control<QLineEdit>(d, "SubjectText")->echoMode(), QLineEdit::Password);
    // The button works as a toggle: the first click reveals the keyword, the second masks it
    // again.
    control<QToolButton>(d, "RevealSubject")->click();
    QCOMPARE(control<QLineEdit>(d, "SubjectText")->echoMode(), QLineEdit::Normal);
    control<QToolButton>(d, "RevealSubject")->click();
    QCOMPARE(control<QLineEdit>(d, "SubjectText")->echoMode(), QLineEdit::Password);
}

void TestSettingsDialog::autoOpensSettingsThenSwitchesOn()
{
    DialogFixture f;
    // Innermost step of the chain: autoToggle finds no times for output 3 and asks for the
    // settings dialog, whose output button opens the times dialog here.
    f.host.onTimes = [&] {
        TimesDialog times(f.program, f.prompts);
        control<QTimeEdit>(times, "SisseAeg")->setTime(QTime(7, 0));
        // A date already past on the fixture's clock would raise a question, and the test ends by
        // checking that no message was shown.
        control<QDateEdit>(times, "SisseKuup")->setDate(QDate(2003, 12, 22));
        control<QDateEdit>(times, "ValjaKuup")->setDate(QDate(2003, 12, 22));
        times.onComSeivClick();
        times.onComOKClick();
    };
    // Runs inside autoToggle. Once it returns, autoToggle finds the times defined and switches the
    // output to automatic, without a second call.
    f.prompts.settingsDialog = [&] {
        SettingsDialog d(f.host);
        d.onComReleeClick(3);
        d.onComOKClick();
    };
    f.program.autoToggle(3);
    QCOMPARE(f.prompts.settingsDialogs, 1);
    QCOMPARE(f.t.TimesDefined[3], 1);
    QCOMPARE(f.t.ControlMode[3], 1);
    QVERIFY(f.display.autoLamp[3]);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 3"), QString("1"));
    // The number in the key is not the output number: this switch-on time of output 3 is kept
    // under 43.
    QCOMPARE(f.store.value("Sisseajad", "Sisseaeg 43"), QString("07:00:00"));
    QVERIFY(f.prompts.shown.isEmpty());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
