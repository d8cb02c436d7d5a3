/*
 * Drives the main window together with a Program, while the relay box, store, prompts and clock
 * are simulated. Each test makes its own WindowFixture, acts through clicks, keys or the program,
 * and compares what the window shows with the state of the box, the store or the program.
 * Simulated time moves when a test calls clock.advance. Outputs are numbered from 1 in the
 * program, its table and the box, but the Relee, LEDSV, Auto and LEDAUTO widgets count from 0, so
 * output 3 has button Relee 2 and lamp LEDSV 2.
 */
#include "BoxSimulator.h"
#include "Child.h"
#include "FakePrompts.h"
#include "Lamp.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "RemoteControl.h"
#include "StoreLayout.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// Brings window and program to the state after start-up. program is built from the other members,
// so it has to be declared after them and is destroyed before them.
struct WindowFixture {
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow window;
    Program program{store, box, window, prompts, clock};

    // strobing: the output that the store has strobing (0: none).
    explicit WindowFixture(bool startMinimized = false, int strobing = 0)
    {
        // All eight keys are written before startUp runs, 1 for the chosen output and 0 for the
        // rest: with 3, only the third key gets 1.
        if (strobing > 0)
            for (int n = 1; n <= 8; ++n)
                store.set(Sections::Mode, numberedKey(Sections::Mode, n), n == strobing ? "1" : "0");
        window.attach(program);
        window.setStartMinimized(startMinimized);
        window.showWindow();
        window.addTrayIcon();
        program.startUp();
        prompts.shown.clear();
    }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void switchButtonClick();
    void keys();
    void escapeIsAllOff();
    void painting();
    void strobeRepaintsOnlyItsButtonAndLamp();
    void portLabelShowsAFailingPort();
    void lampsUnconfirmedWhileFramesFail();
    void trayTipAndNotices();
    void closePaths_data();
    void closePaths();
    void minimiseWithoutTrayKeepsWindowReachable();
    void startMinimizedWithoutTray();
};

// While frames do not reach the box, the state lamps are hatched and say that their state is not confirmed;
// the automatic-control lamps, which show no relay, stay as they are.
void TestMainWindow::lampsUnconfirmedWhileFramesFail()
{
    WindowFixture f;
    MainWindow& w = f.window;
    // Output 2 on and output 1 off give one lamp of each state to compare, LEDSV 1 and LEDSV 0.
    f.program.manualToggle(2);
    Lamp* on = child<Lamp>(&w, "LEDSV", 1);
    Lamp* off = child<Lamp>(&w, "LEDSV", 0);
    // The undisturbed picture, kept to prove at the end that no hatching is left.
    const QImage clear = on->grab().toImage();
    QCOMPARE(clear.pixelColor(4, 4), QColor(Qt::red));
    // Unplugging takes the device away; holding the port as well keeps it unusable once the device
    // is back, so the failure lasts until setHeld(false).
    f.box.unplug();
    f.box.setHeld(true);
    f.clock.advance(20);
    for (int i = 0; i < 8; ++i)
        QVERIFY(!child<Lamp>(&w, "LEDSV", i)->confirmed());
    QVERIFY(child<Lamp>(&w, "LEDAUTO", 1)->confirmed());
    QCOMPARE(on->valueText(), QString("sees (pole kinnitatud)"));
    QCOMPARE(off->valueText(), QString("väljas (pole kinnitatud)"));
    const QImage hatched = on->grab().toImage();
    // Black pixels are counted without the outermost ring, so that a dark outline cannot pass for
    // hatching: a 17 x 9 picture leaves 15 x 7 pixels to search.
    int dark = 0;
    for (int x = 1; x < hatched.width() - 1; ++x)
        for (int y = 1; y < hatched.height() - 1; ++y)
            dark += hatched.pixelColor(x, y) == QColor(Qt::black);
    QVERIFY2(dark > 4, qPrintable(QString::number(dark)));
    f.box.setHeld(false);
    f.clock.advance(20);
    QVERIFY(on->confirmed());
    QCOMPARE(on->valueText(), QString("sees"));
    QCOMPARE(on->grab().toImage(), clear);
}

// The tray icon says at a glance what is on and whether the box gets it, and tells when sending stops and
// resumes and when all-off took mail control off.
void TestMainWindow::trayTipAndNotices()
{
    WindowFixture f;
    auto* tray = f.window.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    QSignalSpy notices(&f.window, &MainWindow::trayNoticeShown);
    QCOMPARE(tray->toolTip(), QString("Sorvik\nSees: mitte ükski\nPort 1 töötab"));
    // The names carry padding in front or behind, which the tip has to trim. They are written
    // straight into the table, and the tip is compared after the toggles that follow.
    tableOf(f.program).KeyName[2] = "Pump        ";
    tableOf(f.program).KeyName[5] = "  Vilkur";
    tableOf(f.program).KeyName[7] = "Õuevalgus";
    f.program.manualToggle(2);
    f.program.manualToggle(7);
    QCOMPARE(tray->toolTip(), QString("Sorvik\nSees: 2 Pump, 7 Õuevalgus\nPort 1 töötab"));
    // With OutputMode 1 a switched-on output is listed under Vilgub and not under Sees.
    tableOf(f.program).OutputMode[5] = 1;
    f.program.manualToggle(5);
    QCOMPARE(tray->toolTip(), QString("Sorvik\nSees: 2 Pump, 7 Õuevalgus\nVilgub: 5 Vilkur\nPort 1 töötab"));
    QCOMPARE(notices.size(), 0);

    f.box.unplug();
    f.box.setHeld(true);
    f.clock.advance(30);
    QCOMPARE(notices.size(), 1); // once, not at every failing tick
    QCOMPARE(notices[0][0].toString(), QString("Releed ei saa juhtida"));
    // The notice keeps the reason of the first failure, while the tip compared below already names
    // the later one.
    QCOMPARE(notices[0][1].toString(),
             QString("/dev/ttyS0: seade kadus (lahti ühendatud?). Väljundite olekud pole kinnitatud."));
    // the tip follows the reason as it changes: the device came back, held by another program
    QVERIFY(tray->toolTip().endsWith(
        "\nReleed ei saa juhtida: /dev/ttyS0: port on hõivatud (teine programm kasutab seda)"));
    f.box.setHeld(false);
    f.clock.advance(30);
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[1][0].toString(), QString("Releed saavad jälle käske"));
    QVERIFY(tray->toolTip().endsWith("\nPort 1 töötab"));

    // all-off with mail control on tells it; with mail control off there is nothing to tell
    tableOf(f.program).MailEnabled = 1;
    f.program.allOff();
    QCOMPARE(notices.size(), 3);
    QCOMPARE(notices[2][0].toString(), QString("Mailiga juhtimine lülitus välja"));
    QCOMPARE(tray->toolTip(), QString("Sorvik\nSees: mitte ükski\nPort 1 töötab"));
    f.program.allOff();
    QCOMPARE(notices.size(), 3);
}

// Holds the window to its drawn design. Geometry is relative to the parent widget, so controls of
// different frames can have nearly equal numbers; Relee 0 sits at 9 and Relee 1 at 8, and both are
// kept so. Frame counts from 1, unlike Relee.
void TestMainWindow::layout()
{
    WindowFixture f;
    MainWindow& w = f.window;
    QCOMPARE(w.windowTitle(), QString("Sorvik - 2.01 - 9"));
    QCOMPARE(w.size(), QSize(350, 191));
    QCOMPARE(child<QGroupBox>(&w, "Frame", 1)->geometry(), QRect(8, 8, 97, 49));
    QCOMPARE(child<QGroupBox>(&w, "Frame", 8)->geometry(), QRect(120, 112, 97, 49));
    QCOMPARE(child<QPushButton>(&w, "Relee", 0)->geometry(), QRect(9, 16, 25, 25));
    QCOMPARE(child<QPushButton>(&w, "Relee", 1)->geometry(), QRect(8, 16, 25, 25));
    QCOMPARE(child<Lamp>(&w, "LEDSV", 0)->geometry(), QRect(64, 32, 17, 9));
    QCOMPARE(child<QPushButton>(&w, "ComOFF")->geometry(), QRect(288, 112, 41, 41));
    QCOMPARE(child<QPushButton>(&w, "Relee", 0)->toolTip(), QString("Väljundi sisse/välja lülitamine"));
    QCOMPARE(child<QPushButton>(&w, "Auto", 3)->toolTip(), QString("Väljundi juhtimine kella järgi"));
    QCOMPARE(child<QPushButton>(&w, "ComOFF")->toolTip(),
             QString("Lülitab kõik releed välja ja võtab mailiga juhtimise maha!"));
    QCOMPARE(child<QPushButton>(&w, "ComLisad")->text(), QString("Seaded"));
    QCOMPARE(child<QPushButton>(&w, "ComLopp")->text(), QString("Lõpp"));
    QCOMPARE(child<QPushButton>(&w, "ComLegal")->text(), QString("?"));
    QCOMPARE(child<QGroupBox>(&w, "Frame", 3)->title(), QString("Väljund 3   "));
    QCOMPARE(child<QLabel>(&w, "PortLabel")->text(), QString("1"));
    QCOMPARE(child<QLabel>(&w, "Kuupaev")->text(), QString("AJUPESU..."));
    QVERIFY(!child<QLabel>(&w, "Image1")->isVisible());
    QCOMPARE(child<QLabel>(&w, "Kell")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(child<QLabel>(&w, "Kell")->font().bold());
    f.clock.advance(10);
    QCOMPARE(child<QLabel>(&w, "Kell")->text(), QString("12:00:00"));
}

// Follows a click on one button to the relay and the lamp. The second click shows that the button
// toggles: the lamp is red with the relay on and green with it off.
void TestMainWindow::switchButtonClick()
{
    WindowFixture f;
    QTest::mouseClick(child<QPushButton>(&f.window, "Relee", 1), Qt::LeftButton);
    QVERIFY(f.box.relay(2));
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 1)->text(), QString("V"));
    QCOMPARE(child<Lamp>(&f.window, "LEDSV", 1)->colour(), QColor(255, 0, 0));
    QTest::mouseClick(child<QPushButton>(&f.window, "Relee", 1), Qt::LeftButton);
    QVERIFY(!f.box.relay(2));
    QCOMPARE(child<Lamp>(&f.window, "LEDSV", 1)->colour(), QColor(0, 255, 0));
}

void TestMainWindow::keys()
{
    WindowFixture f;
    // The focus is on the button of output 1, yet the digit 3 has to switch output 3: digits act
    // on the window whichever button has the focus.
    child<QPushButton>(&f.window, "Relee", 0)->setFocus();
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 0), '3');
    QVERIFY(f.box.relay(3));
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 2)->text(), QString("V"));
    // every other character is swallowed
    for (char c : {'9', 'a', '0', '+'})
        QTest::keyClick(child<QPushButton>(&f.window, "Relee", 0), c);
    // relays() has one bit per output, output 1 lowest: 0x04 is output 3 alone. Below, 0x05 adds
    // output 1, and 0x24 is outputs 3 and 6.
    QCOMPARE(int(f.box.relays()), 0x04);
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 0)->text(), QString("S"));
    // Space and Enter press the focused button, as in any window
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 0), Qt::Key_Space);
    // Retried, since the button's click may come only after keyClick has returned.
    QTRY_COMPARE(int(f.box.relays()), 0x05);
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 0)->text(), QString("V"));
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 0), Qt::Key_Return);
    QTRY_COMPARE(int(f.box.relays()), 0x04);
    child<QPushButton>(&f.window, "Relee", 5)->setFocus();
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 5), Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(int(f.box.relays()), 0x24);
    // the key preview still has the digits and Escape while a button has the focus
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 5), '6');
    // The digit toggled output 6 off again: 0x24 without 0x20.
    QCOMPARE(int(f.box.relays()), 0x04);
    QTest::keyClick(child<QPushButton>(&f.window, "Relee", 5), Qt::Key_Escape);
    QTRY_COMPARE(int(f.box.relays()), 0);
}

void TestMainWindow::escapeIsAllOff()
{
    WindowFixture f;
    tableOf(f.program).MailEnabled = 1;
    // The flag is only set in the table; the envelope that Escape has to remove is checked once
    // the timer is armed.
    f.program.armMailTimer();
    QVERIFY(child<QLabel>(&f.window, "Image1")->isVisibleTo(&f.window));
    QTest::mouseClick(child<QPushButton>(&f.window, "Relee", 4), Qt::LeftButton);
    QTest::keyClick(&f.window, Qt::Key_Escape);
    QTRY_COMPARE(int(f.box.relays()), 0);
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 4)->text(), QString("S"));
    QVERIFY(!child<QLabel>(&f.window, "Image1")->isVisibleTo(&f.window));
    QCOMPARE(f.store.value("Seaded", "MailEnabled"), QString("0"));
}

// Writes states straight into the table and has them published, so it tests how the window draws
// them without any click or command in between.
void TestMainWindow::painting()
{
    WindowFixture f;
    tableOf(f.program).ControlMode[7] = 1;
    ProgramTestAccess::publish(f.program);
    QVERIFY(child<Lamp>(&f.window, "LEDAUTO", 6)->filled());
    QCOMPARE(child<Lamp>(&f.window, "LEDAUTO", 6)->colour(), QColor(0, 0, 255));
    tableOf(f.program).OutputState[7] = 2; // not 0 or 1: left as it was
    ProgramTestAccess::publish(f.program);
    // The 2 leaves the text S and the filled lamp from before standing.
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 6)->text(), QString("S"));
    QVERIFY(child<Lamp>(&f.window, "LEDSV", 6)->filled());
    tableOf(f.program).ControlMode[7] = 0;
    ProgramTestAccess::publish(f.program);
    QVERIFY(!child<Lamp>(&f.window, "LEDAUTO", 6)->filled());
}

namespace {

// What each widget of a window painted, in window coordinates.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* window) : m_window(window)
    {
        // Only widgets that exist now are watched; a child created later would go unrecorded.
        window->installEventFilter(this);
        for (QWidget* w : window->findChildren<QWidget*>())
            w->installEventFilter(this);
    }
    QMap<QString, QRegion> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // Paint regions come in the widget's own coordinates. For a child at (9, 16) in a box
            // at (8, 8) the offset is (17, 24).
            const QPoint offset = widget->mapTo(m_window, QPoint(0, 0));
            // Regions of repeated paints add up under the object name; unnamed widgets share the
            // empty key.
            painted[watched->objectName()] += static_cast<QPaintEvent*>(event)->region().translated(offset);
        }
        // False lets the event go on to the widget, which must still paint itself.
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

// A strobe's flip repaints its button and its lamp and nothing else of the window: the frame and the
// window paint only what shows behind the button's rounded corners, never behind the filled lamp.
void TestMainWindow::strobeRepaintsOnlyItsButtonAndLamp()
{
    // Output 3 strobes; its button and lamp have index 2.
    WindowFixture f(false, 3);
    // The window's first full paint has to be over before recording starts, or it would be counted
    // against the strobe.
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.clock.advance(10);
    QCoreApplication::processEvents();
    auto* lamp = child<Lamp>(&f.window, "LEDSV", 2);
    auto* button = child<QPushButton>(&f.window, "Relee", 2);
    const QRect lampRect(lamp->mapTo(&f.window, QPoint(0, 0)), lamp->size());
    const QRect buttonRect(button->mapTo(&f.window, QPoint(0, 0)), button->size());
    for (int flip = 0; flip < 4; ++flip) {
        // A fresh recorder in each round holds just this flip's paints; four rounds cover both
        // directions twice.
        PaintRecorder recorder(&f.window);
        const QString before = button->text();
        f.clock.advance(100);
        // Repaints asked for with update() wait in the event queue, so they are recorded only once
        // events are processed.
        QCoreApplication::processEvents();
        QVERIFY(button->text() != before);
        // The lamp must repaint in full. If it did not paint at all, value() gives an empty region
        // and the comparison fails.
        QCOMPARE(recorder.painted.value("LEDSV2"), QRegion(lampRect));
        QVERIFY(recorder.painted.value("Relee2").contains(buttonRect.center()));
        for (auto it = recorder.painted.cbegin(); it != recorder.painted.cend(); ++it) {
            QVERIFY2((it.value() - QRegion(buttonRect) - QRegion(lampRect)).isEmpty(), qPrintable(it.key()));
            if (it.key() != "LEDSV2")
                QVERIFY2(!it.value().intersects(lampRect), qPrintable(it.key()));
        }
    }
}

void TestMainWindow::portLabelShowsAFailingPort()
{
    WindowFixture f;
    QLabel* label = child<QLabel>(&f.window, "PortLabel");
    const QColor normal = label->palette().color(QPalette::WindowText);
    QCOMPARE(label->text(), QString("1"));
    QVERIFY(label->toolTip().isEmpty());
    f.box.removePort(1); // the adapter is pulled out
    f.clock.advance(10);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(label->toolTip(), QString("Releed ei saa juhtida: /dev/ttyS0: seade kadus (lahti ühendatud?)"));
    // A click while the port is down changes the table but not the box. The last check of this
    // test shows that output 3 is switched on once the port is back, without another click.
    QTest::mouseClick(child<QPushButton>(&f.window, "Relee", 2), Qt::LeftButton);
    QCOMPARE(child<QPushButton>(&f.window, "Relee", 2)->text(),
             QString("V")); // the table changed; the label says it went nowhere
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    f.box.setBoxPort(1);
    f.clock.advance(10);
    QCOMPARE(label->palette().color(QPalette::WindowText), normal);
    QVERIFY(label->toolTip().isEmpty());
    QVERIFY(f.box.relay(3));
}

void TestMainWindow::closePaths_data()
{
    QTest::addColumn<QString>("how");
    // The number of Juhtimine writes that closing must leave in the store's log. Lõpp has to give
    // twice as many as the other two ways.
    QTest::addColumn<int>("controlWrites");
    QTest::newRow("Lõpp") << "lopp" << 16;
    QTest::newRow("tray Exit") << "exit" << 8;
    QTest::newRow("close box") << "close" << 8;
}

// Whichever way the window is closed, the settings are saved, the relays are left as they are and
// the program ends.
void TestMainWindow::closePaths()
{
    QFETCH(QString, how);
    QFETCH(int, controlWrites);
    WindowFixture f;
    QTest::mouseClick(child<QPushButton>(&f.window, "Relee", 0), Qt::LeftButton);
    // Changed in the table only, so the value 1 found in the store further down proves that
    // closing saved it.
    tableOf(f.program).ControlMode[2] = 1;
    // Taken after the click: from here on nothing more may be latched into the box, and output 1
    // has to stay on.
    const int latches = f.box.latches;
    f.store.writeLog.clear();
    if (how == "lopp")
        QTest::mouseClick(child<QPushButton>(&f.window, "ComLopp"), Qt::LeftButton);
    else if (how == "exit")
        child<QAction>(&f.window, "mPopExit")->trigger();
    else
        f.window.close();
    QCOMPARE(int(f.store.writeLog.count("Juhtimine")), controlWrites);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 2"), QString("1"));
    QCOMPARE(f.box.latches, latches);
    QVERIFY(f.box.relay(1));
    QVERIFY(!f.window.isVisible());
    QVERIFY(f.window.findChild<QSystemTrayIcon*>() == nullptr);
    QCOMPARE(f.program.phase(), Program::Phase::Ended);
}

// Without a tray icon a hidden window could not be called back, so minimising must leave it
// visible to the window manager. This holds only where there is no system tray, which is checked
// first.
void TestMainWindow::minimiseWithoutTrayKeepsWindowReachable()
{
    WindowFixture f;
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    f.window.showMinimized();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QVERIFY(f.window.isVisible());
    f.window.restoreFromTray();
    QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
}

void TestMainWindow::startMinimizedWithoutTray()
{
    WindowFixture f(true);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // Without a tray it waits minimised where the user can find it; start-up ran as usual.
    QVERIFY(f.window.isVisible());
    QVERIFY(f.window.windowState() & Qt::WindowMinimized);
    QVERIFY(f.program.running());

    // A second start of the program shows it.
    RemoteControl remote(f.program, [&f] {
        f.window.restoreFromTray();
        return true;
    });
    QCOMPARE(remote.execute({{RemoteCommand::Kind::Show, 0}}).exitCode, 0);
    QVERIFY(f.window.isVisible());
    QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
