/*
 * Runs the assembled program against a private X display and checks that clicks, clock ticks and
 * device changes come out at the window, tray, mailbox or log. main brings up the display and tray
 * before it creates the QApplication, since Qt connects to the display named in the environment at
 * that moment. Most tests then build a Running, which holds the test doubles and a started
 * Application, and act on it through xdotool, the manual clock or the doubles. Effects that pass
 * through the X server or the event loop are awaited with QTRY checks instead of being read at
 * once.
 */
#include "Application.h"
#include "BoxSimulator.h"
#include "Child.h"
#include "FakeMailbox.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "ProgramFixture.h"
#include "ProgramTestAccess.h"
#include "X11Taskbar.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Handed to the spawned programs, so trayer sees the DISPLAY that start has set by then.
extern char** environ;

// The program as main() wires it, on a real X server (Xvfb) with a real tray (trayer): the tray's
// clicks and menu, minimise-to-tray, the end of the program, and the windows its buttons open.

namespace {

// Xvfb on a display it chooses itself, and trayer as the notification area on it.
class XSession {
public:
    // Starts Xvfb, learns its display number through a pipe, then starts trayer there. False means
    // some step failed; the destructor still ends whatever was started.
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        // Xvfb inherits the write end and writes its display number to it once it accepts
        // connections, so the read below also waits for the server to be ready.
        const std::string fd = std::to_string(fds[1]);
        if (!spawn({"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, m_xvfb))
            return false;
        // With the parent's copy closed, an Xvfb that dies early ends the read with 0 bytes
        // instead of leaving it waiting.
        close(fds[1]);
        char buf[32] = {};
        // One byte of the zeroed buffer is left unused, so the text is terminated however much
        // arrives.
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n <= 0)
            return false;
        // Cuts the number at its line end: "99\n" becomes ":99".
        m_display = ":" + std::string(buf, strcspn(buf, "\n"));
        // Must come before trayer is spawned and before the QApplication exists, as both find the
        // display through it.
        setenv("DISPLAY", m_display.c_str(), 1);
        if (!spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true"},
                   m_trayer))
            return false;
        return waitForTray();
    }

    ~XSession()
    {
        // trayer goes first because it is a client of Xvfb. The check on pid matters: kill with 0
        // would signal the test's own process group. waitpid then collects the child, so no zombie
        // remains.
        for (pid_t pid : {m_trayer, m_xvfb})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
    }

private:
    static bool spawn(std::initializer_list<const char*> args, pid_t& pid)
    {
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        // posix_spawnp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }

    // trayer owns the tray selection once it is ready to dock icons
    bool waitForTray()
    {
        // xcb_connect returns an object even when it fails, so the error is asked for separately
        // and the connection is released in both cases.
        xcb_connection_t* c = xcb_connect(m_display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        const char* name = "_NET_SYSTEM_TRAY_S0";
        // The 0 asks for the atom to be created if nobody has used the name yet, so polling can
        // begin before trayer has registered it.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
        bool owned = false;
        // At most 200 rounds of 50 ms, about 10 seconds. Without an atom the loop is skipped and
        // the result is false.
        for (int i = 0; atom && i < 200 && !owned; ++i) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            free(owner);
            if (!owned)
                usleep(50 * 1000);
        }
        free(atom);
        xcb_disconnect(c);
        return owned;
    }

    // 0 means not started, which the destructor relies on.
    pid_t m_xvfb = 0, m_trayer = 0;
    std::string m_display;
};

// The seams main() fills with the real services, here with test doubles.
struct Running {
    MemoryStore store;
    BoxSimulator box;
    ManualClock clock;
    FakeMailbox mailbox;
    // Declared last, so the Application is destroyed before the store, box, clock and mailbox it
    // works with.
    std::unique_ptr<Application> app;

    explicit Running(bool mail = false)
    {
        // Start-up finds a completed store here, unlike the empty one in
        // firstRunNoticeOverTheVisibleWindow that brings up the notice. The contents are copied,
        // as the fixture ends with this constructor.
        ProgramFixture earlier;
        earlier.prepareCompleteStore();
        store = earlier.store;
        // The mail settings have to be in the store before the Application is built and started.
        if (mail) {
            store.set("Seaded", "MailEnabled", "1");
            store.set("Seaded", "Subjekt", "relee");
        }
        app = std::make_unique<Application>(store, box, clock, mailbox);
        app->start();
    }

    MainWindow& window() { return app->window; }
};

// A running program that logs, with its event log empty at the start and removed at the end.
struct LoggingRun : Running {
    // The base class is constructed first, so app already exists when its log path is read.
    const QString path = app->log.path();
    LoggingRun()
    {
        // The base has already started the program, so this clears what start-up or an earlier run
        // left; only then is logging switched on.
        QFile::remove(path);
        tableOf(app->program).Logi = 1;
    }
    ~LoggingRun() { QFile::remove(path); }
    QString logText() const
    {
        QFile file(path);
        // A log that cannot be opened, such as one not yet written, reads as empty text.
        return file.open(QIODevice::ReadOnly) ? decodeLogBytes(file.readAll()) : QString();
    }
};

// Qt keeps its tray window's class private, so it is found by class name. Null until one is
// visible, which is why callers wait for it.
QWidget* trayWidget()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QString(w->metaObject()->className()) == "QSystemTrayIconSys" && w->isVisible())
            return w;
    return nullptr;
}

// Clicks through the X server, as the user's pointer does.
void xdotool(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    // This wait does not run the test's event loop, so the click is handled only afterwards and
    // callers have to wait for its effect.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
}

void clickTray(const QStringList& click)
{
    QWidget* tray = nullptr;
    QTRY_VERIFY((tray = trayWidget()) != nullptr);
    // Visible to Qt is not yet mapped on the server, and a click before that would miss the icon.
    QTRY_VERIFY(tray->testAttribute(Qt::WA_Mapped));
    // the click of an earlier test must not pair with this one into a double click
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    // The position 8,8 is relative to the icon's window, so it does not matter where trayer has
    // docked it.
    xdotool(QStringList{"mousemove", "--window", QString::number(tray->winId()), "8", "8"} + click);
}

} // namespace

class TestWiring : public QObject {
    Q_OBJECT

private slots:
    void trayExistsAndWindowSkipsTaskbar();
    void minimiseHidesAndLeftClickRestores();
    void doubleClickRestores();
    void trayMenuRestore();
    void programEndsWhenWindowCloses_data();
    void programEndsWhenWindowCloses();
    void clockButtonOpensSettings();
    void firstRunNoticeOverTheVisibleWindow();
    void envelopeClickPolls();
    void clockJumpReachesTheLog();
    void mailTimerPolls();
    void relayLinkReachesTheLog();
    void trayBalloonWhenSendingStops();
};

// On a real tray the notice comes up as the tray's balloon, over the icon, with its title and text.
void TestWiring::trayBalloonWhenSendingStops()
{
    Running r;
    // The balloon belongs to the icon, so the icon must be there before the notice is provoked.
    QTRY_VERIFY(trayWidget() != nullptr);
    r.box.unplug();
    r.box.setHeld(true);
    r.clock.advance(30);
    QWidget* balloon = nullptr;
    // QTRY_VERIFY evaluates its expression again on each try, so the lambda searches afresh every
    // time. The cast gives both of its returns the same type.
    QTRY_VERIFY((balloon = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QString(w->metaObject()->className()) == "QBalloonTip" && w->isVisible())
                return w;
        return static_cast<QWidget*>(nullptr);
    }()));
    QStringList texts;
    for (QLabel* l : balloon->findChildren<QLabel*>())
        texts << l->text();
    QVERIFY2(texts.join('|').contains("Releed ei saa juhtida"), qPrintable(texts.join('|')));
    QVERIFY2(texts.join('|').contains("Väljundite olekud pole kinnitatud."), qPrintable(texts.join('|')));
    // Leaves no balloon standing for the tests that follow.
    balloon->hide();
}

void TestWiring::trayExistsAndWindowSkipsTaskbar()
{
    Running r;
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(r.window().findChild<QSystemTrayIcon*>());
    QVERIFY(r.window().isVisible());
    QTRY_VERIFY(skipsTaskbar(r.window().windowHandle()));
    QTRY_VERIFY(trayWidget() != nullptr);
    // hidden and shown again: the window manager drops the state with the window, so it is set anew
    r.window().hide();
    r.window().restoreFromTray();
    QTRY_VERIFY(skipsTaskbar(r.window().windowHandle()));
}

void TestWiring::minimiseHidesAndLeftClickRestores()
{
    Running r;
    MainWindow& w = r.window();
    w.showMinimized();
    QTRY_VERIFY(!w.isVisible());
    QVERIFY(w.findChild<QSystemTrayIcon*>());
    clickTray({"click", "1"});
    QTRY_VERIFY(w.isVisible());
    // Being visible is not enough, as a window can be shown and still count as minimised.
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));
}

void TestWiring::doubleClickRestores()
{
    Running r;
    MainWindow& w = r.window();
    w.showMinimized();
    QTRY_VERIFY(!w.isVisible());
    // A single click restores as well: hide again after each one, so only the double click is left to restore.
    QList<QSystemTrayIcon::ActivationReason> reasons;
    auto* tray = w.findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // Qt calls slots in the order they were connected, so this one runs after those the program
    // connected earlier: a single click restores the window first and is then undone here.
    connect(tray, &QSystemTrayIcon::activated, &w, [&](QSystemTrayIcon::ActivationReason reason) {
        reasons.append(reason);
        if (reason == QSystemTrayIcon::Trigger)
            w.hide();
    });
    clickTray({"click", "--repeat", "2", "--delay", "60", "1"});
    QTRY_VERIFY(reasons.contains(QSystemTrayIcon::DoubleClick));
    QTRY_VERIFY(w.isVisible());
}

void TestWiring::trayMenuRestore()
{
    Running r;
    MainWindow& w = r.window();
    w.showMinimized();
    QTRY_VERIFY(!w.isVisible());
    auto* menu = w.findChild<QMenu*>("mPopupSys");
    QVERIFY(menu);
    clickTray({"click", "3"});
    QTRY_VERIFY(menu->isVisible());
    QTRY_VERIFY(menu->testAttribute(Qt::WA_Mapped));
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString("&Restore"));
    QCOMPARE(menu->actions()[1]->text(), QString("&Exit"));
    // Computed only once the menu is on screen, since its position is settled when it pops up.
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(child<QAction>(&w, "mPopRestore")).center());
    xdotool({"mousemove", QString::number(item.x()), QString::number(item.y()), "click", "1"});
    QTRY_VERIFY(w.isVisible());
    QVERIFY(!menu->isVisible());
    QVERIFY(!(w.windowState() & Qt::WindowMinimized));
    // Exit is the neighbouring item; a program still running shows that the click did not land
    // there.
    QCOMPARE(r.app->program.phase(), Program::Phase::Running);
}

void TestWiring::programEndsWhenWindowCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("tray Exit") << "exit";
    QTest::newRow("Lõpp") << "lopp";
}

void TestWiring::programEndsWhenWindowCloses()
{
    QFETCH(QString, how);
    Running r;
    MainWindow& w = r.window();
    // The closing has to happen inside exec below, because ending an event loop that has not
    // started has no effect.
    QTimer::singleShot(0, &w, [&] {
        if (how == "close")
            w.close();
        else if (how == "exit")
            child<QAction>(&w, "mPopExit")->trigger();
        else
            child<QPushButton>(&w, "ComLopp")->click();
    });
    // A guard, not a measure: without it a program that never ends would hang the run.
    bool ended = true;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [&] {
        ended = false;
        QCoreApplication::exit(1);
    });
    guard.start(20000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(ended);
    QCOMPARE(r.app->program.phase(), Program::Phase::Ended);
    QVERIFY(!w.isVisible());
    // The icon must go too, or a dead entry would remain in the tray.
    QVERIFY(!w.findChild<QSystemTrayIcon*>());
}

void TestWiring::clockButtonOpensSettings()
{
    Running r;
    MainWindow& w = r.window();
    QStringList opened;
    QTimer closer;
    // The click below blocks while a dialog is open, so this timer closes whatever comes up and
    // notes it in order. Messages are noted with their text, which names them if the test fails.
    connect(&closer, &QTimer::timeout, &w, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            opened.append("message: " + box->text());
            box->button(QMessageBox::Ok)->click();
        } else {
            opened.append(modal->objectName());
            modal->findChild<QPushButton*>("ComCancel")->click();
        }
    });
    closer.start(20);
    QTest::mouseClick(child<QPushButton>(&w, "Auto", 2), Qt::LeftButton);
    closer.stop();
    QVERIFY(!opened.isEmpty());
    // Only the first entry counts: a message box ahead of the settings dialog would fail here.
    QCOMPARE(opened.first(), QString("Seaded"));
    QCOMPARE(tableOf(r.app->program).ControlMode[3], 0);
}

// The window program shows its window and tray icon before start-up, so the first-run notice opens over
// them; it holds neither the first frame nor the clock.
void TestWiring::firstRunNoticeOverTheVisibleWindow()
{
    MemoryStore store;
    BoxSimulator box;
    ManualClock clock;
    FakeMailbox mailbox;
    Application app(store, box, clock, mailbox);
    QStringList seen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, &app.window, [&] {
        auto* notice = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!notice)
            return;
        // Runs while the notice is open: 1000 ms of clock time must give 100 more latches, one
        // every 10 ms, and move the displayed time to 12:00:01.
        const int before = box.latches;
        clock.advance(1000);
        seen << notice->text() << QString::number(app.window.isVisible())
             << QString::number(app.window.findChild<QSystemTrayIcon*>() != nullptr) << QString::number(before)
             << QString::number(box.latches - before) << child<QLabel>(&app.window, "Kell")->text();
        notice->button(QMessageBox::Ok)->click();
    });
    closer.start(20);
    app.start();
    // start has to return before the notice is dealt with; otherwise the closer would already have
    // advanced the clock and the count would be 101.
    QCOMPARE(box.latches, 1); // the first frame, before anyone has read the notice
    QCOMPARE(child<QLabel>(&app.window, "Kuupaev")->text(), QString("AJUPESU..."));
    QTRY_VERIFY(!seen.isEmpty());
    closer.stop();
    QCOMPARE(seen,
             (QStringList{"Sorvik täiendas programmi seadeid. Kontrolli üle!", "1", "1", "1", "100", "12:00:01"}));
    app.program.unload();
}

void TestWiring::envelopeClickPolls()
{
    Running r(true);
    MainWindow& w = r.window();
    QTRY_VERIFY(child<QLabel>(&w, "Image1")->isVisible());
    // Nothing has polled before the click, so the sign-on that follows comes from it.
    QCOMPARE(r.mailbox.signOns, 0);
    QTest::mouseClick(child<QLabel>(&w, "Image1"), Qt::LeftButton);
    QTRY_COMPARE(r.mailbox.signOns, 1);
    // The mailbox session must also be closed again, not just opened.
    QTRY_VERIFY(!r.mailbox.signedOn);
}

void TestWiring::clockJumpReachesTheLog()
{
    LoggingRun r;
    // One ordinary tick first, so the program has a time to compare the jump with.
    r.clock.advance(10);
    const QDateTime before = r.clock.now();
    r.clock.set(before.addSecs(60));
    r.clock.advance(10);
    QVERIFY(r.logText().contains("; Kell hüppas edasi: 60 s ("));
}

void TestWiring::mailTimerPolls()
{
    Running r(true);
    // Changed after start-up, so the test also needs the running program to take up the new
    // interval.
    tableOf(r.app->program).MailIntervalMinutes = 1;
    // Stops 10 ms short of the minute; the next 20 ms pass it at 60000 ms, which pins the poll to
    // the interval.
    r.clock.advance(59990);
    QCOMPARE(r.mailbox.signOns, 0);
    r.clock.advance(20);
    QTRY_COMPARE(r.mailbox.signOns, 1);
    QTRY_VERIFY(!r.mailbox.signedOn);
}

void TestWiring::relayLinkReachesTheLog()
{
    LoggingRun r;
    r.clock.advance(10);
    // Built before the clock moves: the loss is noticed on the coming 10 ms tick, so that tick's
    // time belongs in the line. Port 1 of the simulator appears as /dev/ttyS0.
    const QString lost = r.clock.now().addMSecs(10).toString("MM-dd-yyyy; HH:mm:ss; ") +
                         "Releede juhtimine katkes: /dev/ttyS0: seade kadus (lahti ühendatud?)\r\n";
    r.box.removePort(1);
    r.clock.advance(10);
    const QString restored =
        r.clock.now().addMSecs(10).toString("MM-dd-yyyy; HH:mm:ss; ") + "Releede juhtimine taastus: /dev/ttyS0\r\n";
    r.box.setBoxPort(1);
    r.clock.advance(10);
    // Compares the whole log, so a repeated or extra line fails as well as a missing one.
    QCOMPARE(r.logText(), lost + restored);
}

int main(int argc, char** argv)
{
    // Declared before the QApplication, so the display outlives Qt's connection to it.
    XSession x;
    if (!x.start()) {
        std::fprintf(stderr, "Xvfb and trayer did not start (packages xvfb, trayer, xdotool)\n");
        return 1;
    }
    // Overrides a platform set from outside, such as offscreen, under which there would be no real
    // tray to click.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    Application::configure();
    TestWiring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring.moc"
