/*
 * Measures whether the program's clock keeps running while a modal message box blocks the code
 * that opened it. Rig builds the program on real time over a simulated box and counts the strobe's
 * flips. Each row prepares the store, then hands an action to whileOpen, which polls from a timer
 * inside the message box's own event loop, takes counts at the start and end, and clicks an
 * answer. Store contents must be in place before startUp, and a fault meant for a later action
 * must be set after it.
 */
#include "Autostart.h"
#include "BoxSimulator.h"
#include "Child.h"
#include "CompleteSettings.h"
#include "DialogHost.h"
#include "FakePrompts.h"
#include "LogViewer.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "QtPrompts.h"
#include "SettingsDialog.h"
#include "StoreLayout.h"
#include "SystemClock.h"
#include "TimesDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Nothing waits for a person: while any message box of the program is open, the 10 ms clock still sends
// its frames and the strobes still flash. Each row opens one message box the way the program opens it,
// on the real clock and the real message boxes, and counts what reaches the box while it stays open.

namespace {

constexpr int StrobingOutput = 5;
// Long enough for clear counts: a 10 ms clock gives about 50 frames in 500 ms, and a strobe
// flipping every 100 ms about 5 flips.
constexpr int OpenMs = 500;

// What a store holds after a complete earlier run on port 1, with output 5 strobing.
void completeStore(MemoryStore& store)
{
    // Only the store outlives this function; the simulator, prompts and clock of the earlier run
    // are thrown away. startUp fills in the settings, and the strobe mode is written after unload
    // so that nothing from that run can overwrite it.
    BoxSimulator box;
    NoDisplay display;
    FakePrompts prompts;
    ManualClock clock;
    Program earlier(store, box, display, prompts, clock);
    earlier.startUp();
    earlier.unload();
    store.set(Sections::Mode, numberedKey(Sections::Mode, StrobingOutput), QStringLiteral("1"));
}

// The window program's parts on the wall clock, over the box simulator.
struct Rig {
    // The order of the members matters. The program is built from the store, box, window, prompts
    // and clock, and the host from the program and autostart, so each must be declared after what
    // it uses; destruction then runs the other way round.
    QTemporaryDir dir;
    MemoryStore store;
    BoxSimulator box;
    SystemClock clock;
    MainWindow main;
    QtPrompts prompts{&main};
    Program program{store, box, main, prompts, clock};
    // a path that cannot be made: the session start cannot be changed
    Autostart autostart{QStringLiteral("/usr/bin/sorvik"), QStringLiteral("/dev/null/autostart/sorvik.desktop")};
    DialogHost host{program, prompts, dir.filePath(QStringLiteral("sorvik.log")), &main, {&store, {}, &autostart}};
    int flips = 0;

    Rig()
    {
        main.attach(program);
        // Counts changes of the strobing output alone, so switching another output, as the "tick
        // save" row does, does not add to the flips.
        QObject::connect(&program, &Program::outputStateChanged, &program, [this](int n, double) {
            if (n == StrobingOutput)
                ++flips;
        });
    }
    // Runs before any member is destroyed, so the program is unloaded while its store, box and
    // window still exist.
    ~Rig() { program.unload(); }
};

// While the box is open: how long it was watched, the frames latched and the strobe's flips meanwhile.
struct Watched {
    QString text;
    qint64 ms = 0;
    int frames = 0;
    int flips = 0;
};

// Runs open(), which shows one message box now or from the event loop, watches the box for OpenMs and
// then answers it.
Watched whileOpen(Rig& rig, const std::function<void()>& open, QMessageBox::StandardButton answer)
{
    Watched watched;
    // A QPointer turns null when its message box is destroyed, so a later box at the same address
    // is still seen as a new one.
    QPointer<QMessageBox> box;
    QElapsedTimer since;
    int frames = 0;
    int flips = 0;
    bool answered = false;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &look, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || answered)
            return;
        // First sight of a box: take the starting counts and wait for the next tick. Another box
        // restarts the measurement, so counts from two boxes are never mixed.
        if (shown != box) {
            box = shown;
            since.start();
            frames = rig.box.latches;
            flips = rig.flips;
            watched.text = shown->text();
            return;
        }
        if (since.elapsed() < OpenMs)
            return;
        watched.ms = since.elapsed();
        // Both counters run on from before the box, for example through start-up, so only the
        // difference belongs to the time it was open.
        watched.frames = rig.box.latches - frames;
        watched.flips = rig.flips - flips;
        // Set before the click, because the click may run more program code and the timer must not
        // measure or answer again.
        answered = true;
        // When the box does not offer the wanted answer, its first button is pressed, so that it
        // still closes.
        QAbstractButton* button = shown->button(answer);
        (button ? button : shown->buttons().first())->click();
    });
    // The timer must run before open(), which may not return until the box has been answered.
    look.start();
    open();
    // For a box that comes up later from the event loop, this waits up to 10 s for the answer and
    // the closing. On a timeout the text is replaced, which makes the caller's comparison fail
    // with a readable reason.
    if (!QTest::qWaitFor([&] { return answered && !QApplication::activeModalWidget(); }, 10000))
        watched.text = QStringLiteral("(no message box was answered)");
    return watched;
}

} // namespace

class TestNoHold : public QObject {
    Q_OBJECT

private slots:
    void framesWhileABoxIsOpen_data();
    void framesWhileABoxIsOpen();
};

void TestNoHold::framesWhileABoxIsOpen_data()
{
    // The kind picks the preparation and the action in the test; the text is a fragment the box
    // must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("first-run notice") << "first run"
                                      << "Sorvik täiendas programmi seadeid. Kontrolli üle!";
    QTest::newRow("store not writable at start") << "not writable" << StoreNotWritableText;
    QTest::newRow("start-up port fallback") << "fallback"
                                            << "Port 3";
    QTest::newRow("output states not saved") << "tick save"
                                             << "Sorvik ei saa väljundite olekuid salvestada";
    QTest::newRow("first address empty") << "address"
                                         << "1. eelistatud aadressi väli on tühi!";
    QTest::newRow("port not activated") << "port"
                                        << "Valitud pordi aktiveerimine ei õnnestunud";
    QTest::newRow("keyword empty") << "keyword"
                                   << "Tunnussõna väli on tühi!";
    QTest::newRow("session start not changed") << "autostart"
                                               << "Sisselogimisel käivitamist ei saanud muuta.";
    QTest::newRow("automatic without times") << "automatic"
                                             << "Automaatreziimi siirdumiseks";
    QTest::newRow("no log yet") << "no log"
                                << "Logifaili ei ole veel.";
    QTest::newRow("delete the log?") << "delete log"
                                     << "Kas tahad tõesti logi kustutada?";
    QTest::newRow("past date never switches?") << "past date"
                                               << "Selle aja kuupäev on möödas";
    QTest::newRow("strobe time refused") << "strobe time"
                                         << "Vale strobolambi põlemise aeg";
}

void TestNoHold::framesWhileABoxIsOpen()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    Rig rig;
    // These boxes come from startUp itself, so for them startUp is the measured action; for the
    // others it has to be over beforehand.
    const bool atStart = kind == "first run" || kind == "not writable" || kind == "fallback";
    if (kind == "first run") {
        // All mode keys are present, with 1 for output 5 and 0 for the rest, while everything else
        // is left for start-up to complete. That brings the notice and still gives a strobe to
        // count.
        for (int n = 1; n <= OutputCount; ++n)
            rig.store.set(Sections::Mode, numberedKey(Sections::Mode, n), n == StrobingOutput ? "1" : "0");
    } else {
        completeStore(rig.store);
    }
    if (kind == "not writable")
        rig.store.remove(Sections::Names, numberedKey(Sections::Names, 1)); // a group to complete
    if (kind == "fallback") {
        // The stored port is 3 but the simulated box sits on port 2, so start-up has to fall back
        // and name port 3.
        rig.store.set(Sections::Settings, Keys::Port, QStringLiteral("3"));
        rig.box.setBoxPort(2);
    }
    // Comes after the preparation, so that only the program meets the failing store.
    if (kind == "not writable")
        rig.store.failOn(MemoryStore::Op::Write);
    rig.main.showWindow();
    if (!atStart) {
        rig.program.startUp();
        QTest::qWait(50); // start-up is behind it
    }

    // The dialog is filled and confirmed without being shown, so the only modal window whileOpen
    // can find is the message box.
    const auto settings = [&](const std::function<void(SettingsDialog&)>& fill) {
        SettingsDialog dialog(rig.host, &rig.main);
        fill(dialog);
        dialog.onComOKClick();
    };
    const auto times = [&](const std::function<void(TimesDialog&)>& act) {
        // The output has to be chosen before the times dialog is built for it.
        rig.program.setEditedOutput(2);
        TimesDialog dialog(rig.program, rig.prompts, &rig.main);
        act(dialog);
    };
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    std::function<void()> open;
    if (atStart) {
        open = [&] { rig.program.startUp(); };
    } else if (kind == "tick save") {
        open = [&] {
            // The fault is set inside the action, since start-up has already run by then and must
            // not meet it.
            rig.store.failOn(MemoryStore::Op::Commit); // a full disk
            rig.program.manualToggle(1);
        };
    } else if (kind == "address") {
        open = [&] {
            settings([](SettingsDialog& d) {
                child<QCheckBox>(&d, "PrefAdrOnlyCheck")->setChecked(true);
                child<QLineEdit>(&d, "PrefAdrText")->clear();
            });
        };
    } else if (kind == "port") {
        open = [&] { settings([](SettingsDialog& d) { child<QComboBox>(&d, "PortCombo")->setCurrentIndex(2); }); };
    } else if (kind == "keyword") {
        open = [&] {
            settings([](SettingsDialog& d) {
                child<QCheckBox>(&d, "MailEnabledCheck")->setChecked(true);
                child<QLineEdit>(&d, "SubjectText")->clear();
            });
        };
    } else if (kind == "autostart") {
        open = [&] { settings([](SettingsDialog& d) { child<QCheckBox>(&d, "AutostartCheck")->setChecked(true); }); };
    } else if (kind == "automatic") {
        open = [&] { rig.program.autoToggle(3); };
    } else if (kind == "no log") {
        open = [&] {
            LogViewer viewer(rig.prompts, rig.host.logPath(), &rig.main);
            viewer.ViewLog();
        };
    } else if (kind == "delete log") {
        // The question is answered with No, so the row ends without confirming the deletion.
        answer = QMessageBox::No;
        open = [&] { deleteLog(rig.prompts, rig.host.logPath()); };
    } else if (kind == "past date") {
        answer = QMessageBox::No;
        open = [&] {
            times([](TimesDialog& d) {
                // The rig runs on the real clock, so a date in 2001 is in the past on any run.
                child<QDateEdit>(&d, "SisseKuup")->setDate(QDate(2001, 1, 1));
                child<QDateEdit>(&d, "ValjaKuup")->setDate(QDate(2001, 1, 1));
                d.onComSeivClick();
            });
        };
    } else if (kind == "strobe time") {
        open = [&] {
            times([](TimesDialog& d) {
                // A word instead of a number, which the dialog must refuse.
                child<QLineEdit>(&d, "StroboSeesAegText")->setText(QStringLiteral("kiiresti"));
                d.onComOKClick();
            });
        };
    }
    // Stops a row whose kind has no branch above, since calling an empty std::function would
    // throw.
    QVERIFY(open);

    const Watched watched = whileOpen(rig, open, answer);
    QVERIFY2(watched.text.contains(text), qPrintable(watched.text));
    // If no box was watched the time is still 0, so this also guards the division below.
    QVERIFY(watched.ms >= OpenMs);
    // 100 frames a second; a loaded machine may drop some ticks, a held clock drops them all
    const double perSecond = watched.frames * 1000.0 / double(watched.ms);
    QVERIFY2(perSecond >= 50, qPrintable(QStringLiteral("%1 frames in %2 ms").arg(watched.frames).arg(watched.ms)));
    // the strobe flips every 100 ms
    QVERIFY2(watched.flips >= 2, qPrintable(QStringLiteral("%1 flips in %2 ms").arg(watched.flips).arg(watched.ms)));
}

QTEST_MAIN(TestNoHold)
#include "tst_nohold.moc"
