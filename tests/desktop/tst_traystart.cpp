// The start hidden in the tray, on a real X server (Xvfb) with a real tray (trayer).
#include "BoxSimulator.h"
#include "FakePrompts.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "RemoteControl.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

class TestTrayStart : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void trayAppearingLater();
    void minimizedStartsInTheTray();

private:
    void startTrayer();
    QProcess m_trayer;
};

struct TrayWindow {
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow window;
    Program program{store, box, window, prompts, clock};

    TrayWindow()
    {
        window.attach(program);
        window.setStartMinimized(true);
        window.showWindow();
        window.addTrayIcon();
        program.startUp();
    }
};

void TestTrayStart::startTrayer()
{
    m_trayer.start("trayer", {"--expand", "false", "--widthtype", "pixel", "--width", "200"});
    QVERIFY2(m_trayer.waitForStarted(), "trayer is needed (Debian package trayer)");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
}

// Runs first, before trayer: the login case where the panel comes up after the program.
void TestTrayStart::trayAppearingLater()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    // One the user brings up before the tray is there, and one left minimised.
    TrayWindow restored;
    TrayWindow left;
    // The X server's answer to the minimising comes back later; the user restores after it.
    QGuiApplication::sync();
    restored.window.restoreFromTray();
    QGuiApplication::sync();
    QVERIFY(left.window.isVisible());
    QVERIFY(left.window.windowState() & Qt::WindowMinimized);
    startTrayer();
    QTRY_VERIFY_WITH_TIMEOUT(!left.window.isVisible(), 20000);
    QVERIFY(left.program.running());
    QVERIFY(restored.window.isVisible());
    QVERIFY(!(restored.window.windowState() & Qt::WindowMinimized));
}

void TestTrayStart::cleanupTestCase()
{
    m_trayer.kill();
    m_trayer.waitForFinished();
}

void TestTrayStart::minimizedStartsInTheTray()
{
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    TrayWindow f;
    QVERIFY(f.program.running());
    const auto* tray = f.window.findChild<QSystemTrayIcon*>();
    QVERIFY(tray && tray->isVisible());
    QVERIFY(!f.window.isVisible());

    // A second start brings it back from the tray.
    RemoteControl remote(f.program, [&f] {
        f.window.restoreFromTray();
        return true;
    });
    QCOMPARE(remote.execute({{RemoteCommand::Kind::Show, 0}}).exitCode, 0);
    QTRY_VERIFY(f.window.isVisible());
    QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
}

QTEST_MAIN(TestTrayStart)
#include "tst_traystart.moc"
