// The start hidden in the tray, on a real X server (Xvfb) with a real tray (trayer).
#include "BoxSimulator.h"
#include "FakePrompts.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "RemoteControl.h"

#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

class TestTrayStart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void minimizedStartsInTheTray();

private:
    QProcess m_trayer;
};

void TestTrayStart::initTestCase()
{
    m_trayer.start("trayer", {"--expand", "false", "--widthtype", "pixel", "--width", "200"});
    QVERIFY2(m_trayer.waitForStarted(), "trayer is needed (Debian package trayer)");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
}

void TestTrayStart::cleanupTestCase()
{
    m_trayer.kill();
    m_trayer.waitForFinished();
}

void TestTrayStart::minimizedStartsInTheTray()
{
    MemoryStore store;
    BoxSimulator box;
    FakePrompts prompts;
    ManualClock clock;
    MainWindow window;
    Program program{store, box, window, prompts, clock};
    window.attach(program);
    window.setStartMinimized(true);
    program.startUp();

    QVERIFY(program.running());
    QVERIFY(window.tray() && window.tray()->isVisible());
    QVERIFY(!window.isVisible());

    // A second start brings it back from the tray.
    RemoteControl remote(program, [&window] { window.restoreFromTray(); });
    QCOMPARE(remote.execute({{RemoteCommand::Kind::Show, 0}}).exitCode, 0);
    QTRY_VERIFY(window.isVisible());
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
}

QTEST_MAIN(TestTrayStart)
#include "tst_traystart.moc"
