#include "BoxSimulator.h"
#include "FakePrompts.h"
#include "Lamp.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "RemoteControl.h"
#include "StoreLayout.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

struct WindowFixture {
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow window;
    Program program{store, box, window, prompts, clock};

    explicit WindowFixture(bool startMinimized = false)
    {
        window.attach(program);
        window.setStartMinimized(startMinimized);
        program.startUp();
        prompts.shown.clear();
    }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void releeClick();
    void keys();
    void escapeIsAllOff();
    void painting();
    void portLabelShowsAFailingPort();
    void closePaths_data();
    void closePaths();
    void minimiseWithoutTrayKeepsWindowReachable();
    void startMinimizedWithoutTray();
};

void TestMainWindow::layout()
{
    WindowFixture f;
    MainWindow& w = f.window;
    QCOMPARE(w.windowTitle(), QString("Sorvik - 2.01 - 9"));
    QCOMPARE(w.size(), QSize(350, 191));
    QCOMPARE(w.frame(0)->geometry(), QRect(8, 8, 97, 49));
    QCOMPARE(w.frame(7)->geometry(), QRect(120, 112, 97, 49));
    QCOMPARE(w.relee(0)->geometry(), QRect(9, 16, 25, 25));
    QCOMPARE(w.relee(1)->geometry(), QRect(8, 16, 25, 25));
    QCOMPARE(w.ledsv(0)->geometry(), QRect(64, 32, 17, 9));
    QCOMPARE(w.comOff()->geometry(), QRect(288, 112, 41, 41));
    QCOMPARE(w.relee(0)->toolTip(), QString("Väljundi sisse/välja lülitamine"));
    QCOMPARE(w.autoButton(3)->toolTip(), QString("Väljundi juhtimine kella järgi"));
    QCOMPARE(w.comOff()->toolTip(), QString("Lülitab kõik releed välja ja võtab mailiga juhtimise maha!"));
    QCOMPARE(w.comLisad()->text(), QString("Seaded"));
    QCOMPARE(w.comLopp()->text(), QString("Lõpp"));
    QCOMPARE(w.comLegal()->text(), QString("?"));
    QCOMPARE(w.frame(2)->title(), QString("Väljund 3   "));
    QCOMPARE(w.portLabel()->text(), QString("1"));
    QCOMPARE(w.kuupaev()->text(), QString("AJUPESU..."));
    QVERIFY(!w.image1()->isVisible());
    QCOMPARE(w.kell()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(w.kell()->font().bold());
    f.clock.advance(10);
    QCOMPARE(w.kell()->text(), QString("12:00:00"));
}

void TestMainWindow::releeClick()
{
    WindowFixture f;
    QTest::mouseClick(f.window.relee(1), Qt::LeftButton);
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.window.relee(1)->text(), QString("V"));
    QCOMPARE(f.window.ledsv(1)->colour(), QColor(255, 0, 0));
    QTest::mouseClick(f.window.relee(1), Qt::LeftButton);
    QVERIFY(!f.box.relay(2));
    QCOMPARE(f.window.ledsv(1)->colour(), QColor(0, 255, 0));
}

void TestMainWindow::keys()
{
    WindowFixture f;
    f.window.relee(0)->setFocus();
    QTest::keyClick(f.window.relee(0), '3');
    QVERIFY(f.box.relay(3));
    QCOMPARE(f.window.relee(2)->text(), QString("V"));
    // every other character is swallowed
    for (char c : {'9', 'a', '0', '+'})
        QTest::keyClick(f.window.relee(0), c);
    QCOMPARE(int(f.box.relays()), 0x04);
    QCOMPARE(f.window.relee(0)->text(), QString("S"));
    // Space and Enter press the focused button, as in any window
    QTest::keyClick(f.window.relee(0), Qt::Key_Space);
    QTRY_COMPARE(int(f.box.relays()), 0x05);
    QCOMPARE(f.window.relee(0)->text(), QString("V"));
    QTest::keyClick(f.window.relee(0), Qt::Key_Return);
    QTRY_COMPARE(int(f.box.relays()), 0x04);
    f.window.relee(5)->setFocus();
    QTest::keyClick(f.window.relee(5), Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(int(f.box.relays()), 0x24);
    // the key preview still has the digits and Escape while a button has the focus
    QTest::keyClick(f.window.relee(5), '6');
    QCOMPARE(int(f.box.relays()), 0x04);
    QTest::keyClick(f.window.relee(5), Qt::Key_Escape);
    QTRY_COMPARE(int(f.box.relays()), 0);
}

void TestMainWindow::escapeIsAllOff()
{
    WindowFixture f;
    f.program.table.MailEnabled = 1;
    f.program.armMailTimer();
    QVERIFY(f.window.image1()->isVisibleTo(&f.window));
    QTest::mouseClick(f.window.relee(4), Qt::LeftButton);
    QTest::keyClick(&f.window, Qt::Key_Escape);
    QTRY_COMPARE(int(f.box.relays()), 0);
    QCOMPARE(f.window.relee(4)->text(), QString("S"));
    QVERIFY(!f.window.image1()->isVisibleTo(&f.window));
    QCOMPARE(f.store.value("Seaded", "MailEnabled"), QString("0"));
}

void TestMainWindow::painting()
{
    WindowFixture f;
    f.program.table.ControlMode[7] = 1;
    f.program.ShowControlMode(7);
    QVERIFY(f.window.ledauto(6)->filled());
    QCOMPARE(f.window.ledauto(6)->colour(), QColor(0, 0, 255));
    f.program.table.OutputState[7] = 2; // not 0 or 1: left as it was
    f.program.ShowOutputState(7);
    QCOMPARE(f.window.relee(6)->text(), QString("S"));
    QVERIFY(f.window.ledsv(6)->filled());
    f.program.table.ControlMode[7] = 0;
    f.program.ShowControlMode(7);
    QVERIFY(!f.window.ledauto(6)->filled());
}

void TestMainWindow::portLabelShowsAFailingPort()
{
    WindowFixture f;
    QLabel* label = f.window.portLabel();
    const QColor normal = label->palette().color(QPalette::WindowText);
    QCOMPARE(label->text(), QString("1"));
    QVERIFY(label->toolTip().isEmpty());
    f.box.removePort(1); // the adapter is pulled out
    f.clock.advance(10);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(label->toolTip(), QString("Releed ei saa juhtida: /dev/ttyS0: seade kadus (lahti ühendatud?)"));
    QTest::mouseClick(f.window.relee(2), Qt::LeftButton);
    QCOMPARE(f.window.relee(2)->text(), QString("V")); // the table changed; the label says it went nowhere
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
    QTest::addColumn<int>("controlWrites");
    QTest::newRow("Lõpp") << "lopp" << 16;
    QTest::newRow("tray Exit") << "exit" << 8;
    QTest::newRow("close box") << "close" << 8;
}

void TestMainWindow::closePaths()
{
    QFETCH(QString, how);
    QFETCH(int, controlWrites);
    WindowFixture f;
    QTest::mouseClick(f.window.relee(0), Qt::LeftButton);
    f.program.table.ControlMode[2] = 1;
    const int latches = f.box.latches;
    f.store.writeLog.clear();
    if (how == "lopp")
        QTest::mouseClick(f.window.comLopp(), Qt::LeftButton);
    else if (how == "exit")
        f.window.exitAction()->trigger();
    else
        f.window.close();
    QCOMPARE(int(f.store.writeLog.count("Juhtimine")), controlWrites);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 2"), QString("1"));
    QCOMPARE(f.box.latches, latches);
    QVERIFY(f.box.relay(1));
    QVERIFY(!f.window.isVisible());
    QVERIFY(f.window.tray() == nullptr);
    QCOMPARE(f.program.phase(), Program::Phase::Ended);
}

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
    RemoteControl remote(f.program, [&f] { f.window.restoreFromTray(); });
    QCOMPARE(remote.execute({{RemoteCommand::Kind::Show, 0}}).exitCode, 0);
    QVERIFY(f.window.isVisible());
    QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
