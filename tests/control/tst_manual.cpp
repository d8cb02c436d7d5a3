/*
 * Drives the program by hand, through clicks, typed digits, all-off and the automatic button, and
 * compares what the output table, relay box, display and store hold afterwards. Each test builds
 * its own ProgramFixture, fills the store, calls start() and only then acts, because start-up
 * takes its settings from the store and later changes go straight to the table f.t. Time passes
 * only where a test advances the fake clock, so without that no tick sends a frame or saves. This
 * is how the tests tell what a click does at once from what it leaves to the next tick.
 */
#include "ProgramFixture.h"
#include "ProgramTestAccess.h"

#include <QTest>

class TestManual : public QObject {
    Q_OBJECT

private slots:
    void toggle();
    void keys_data();
    void keys();
    void allOff();
    void allOffUsesTheOtherPort();
    void autoToggle();
    void autoWithoutTimes_data();
    void autoWithoutTimes();
    void endSavesASwitchSinceTheLastTick();
    void switchWhileTheDiskIsFull();
};

// Output 2 starts under automatic control, so the first toggle has to do two things: switch the
// relay on and take the output out of automatic. The lamp and ControlMode show the second.
void TestManual::toggle()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Control, 2, "1");
    f.start();
    QVERIFY(f.display.autoLamp[2]);
    f.program.manualToggle(2);
    QVERIFY(f.box.relay(2));
    QCOMPARE(f.display.caption[2], QString("V"));
    QVERIFY(f.display.red[2]);
    QVERIFY(!f.display.autoLamp[2]);
    QCOMPARE(f.t.ControlMode[2], 0);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 2"), QString("1")); // memory only until a save point
    f.t.OutputState[2] = 2;                                            // any value other than 0 switches off
    f.program.manualToggle(2);
    // The odd state 2 must come back as exactly 0, so the toggle tests for nonzero and does not
    // compute 1 - state, which would give -1.
    QCOMPARE(f.t.OutputState[2], 0);
    QVERIFY(!f.box.relay(2));
    QCOMPARE(f.display.caption[2], QString("S"));
}

// The relays column is a bit mask with output n at bit n - 1: key 3 gives 0x04, and keys 1 and 8
// give 0x01 + 0x80 = 0x81.
void TestManual::keys_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("relays");
    QTest::addColumn<int>("frames"); // one per digit that switches an output
    QTest::newRow("3") << "3" << 0x04 << 1;
    QTest::newRow("1 and 8") << "18" << 0x81 << 2;
    // On and off again leaves the same mask as ignored keys would; the two frames show that both
    // presses were acted on.
    QTest::newRow("3 twice") << "33" << 0x00 << 2;
    // 0 and 9 lie just outside the outputs 1 to 8, so they must neither switch nor send a frame.
    QTest::newRow("others do nothing") << "09a \r/:" << 0x00 << 0;
}

void TestManual::keys()
{
    QFETCH(QString, typed);
    QFETCH(int, relays);
    QFETCH(int, frames);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    // Start-up may have latched frames already, so only the difference counts. The clock stands
    // still during the typing, which keeps tick frames out of it.
    const int latches = f.box.latches;
    for (QChar c : typed)
        f.program.characterKey(c);
    QCOMPARE(int(f.box.relays()), relays);
    QCOMPARE(f.box.latches, latches + frames);
}

void TestManual::allOff()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.store.set(Sections::Settings, Keys::MailEnabled, "1");
    f.storeOutput(Sections::Mode, 4, "1");
    f.start();
    for (int n = 1; n <= 8; ++n) {
        f.t.OutputState[n] = 1;
        f.t.ControlMode[n] = 1;
        ProgramTestAccess::publish(f.program);
    }
    // The loop wrote the table directly and no tick runs here, so the frame is sent by hand to
    // have all eight relays on before allOff().
    f.program.SendRelayFrame();
    QCOMPARE(int(f.box.relays()), 0xFF);
    f.program.allOff();
    QCOMPARE(int(f.box.relays()), 0);
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(f.display.caption[n], QString("S"));
        QVERIFY(!f.display.red[n]);
        QVERIFY(!f.display.autoLamp[n]);
        QCOMPARE(f.t.OutputMode[n], 0);
        QCOMPARE(f.t.ControlMode[n], 0);
        // The strobe timers are numbered from 0: output 4, which starts strobing here, has
        // StroboTaimer3.
        QVERIFY(!f.clock.timer(QString("StroboTaimer%1").arg(n - 1)).isActive());
    }
    // All-off also stops mail control, in four places that have to agree: the icon, the stored
    // setting, the table and the mail timer.
    QVERIFY(!f.display.mailIcon);
    QCOMPARE(f.store.value("Seaded", "MailEnabled"), QString("0"));
    QCOMPARE(f.t.MailEnabled, 0);
    QVERIFY(!f.clock.timer("PostiKell").isActive());
    QCOMPARE(f.store.value("Mode", "Mode 4"), QString("1")); // modes are not stored here
}

void TestManual::allOffUsesTheOtherPort()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    f.t.OutputState[1] = 1;
    f.program.SendRelayFrame();
    f.box.removePort(1);
    f.box.setBoxPort(2);
    const int latches = f.box.latches;
    f.program.SendRelayFrame(); // dropped: port 1 is gone
    // An unchanged latch count proves that the box missed this frame, so relay 1 is still on when
    // allOff() begins.
    QCOMPARE(f.box.latches, latches);
    f.program.allOff();
    QCOMPARE(int(f.box.relays()), 0);
    QCOMPARE(f.box.latches, latches + 1); // reached the box through port 2
    // The change of port is not stored: the setting stays 1 while the label and the frames move to
    // port 2.
    QCOMPARE(f.store.value("Seaded", "Järjestikport"), QString("1"));
    QCOMPARE(f.display.port, QString("2")); // the label shows where the frames go now
    QVERIFY(f.display.portProblem.isEmpty());
    QCOMPARE(f.box.portNumber(), 2);
}

void TestManual::autoToggle()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    f.t.TimesDefined[3] = 1;
    // With the section emptied, the key count of 8 below shows that one click writes the control
    // mode of all the outputs and not just that of output 3.
    f.store.deleteSection("Juhtimine");
    f.program.autoToggle(3);
    QCOMPARE(f.t.ControlMode[3], 1);
    QVERIFY(f.display.autoLamp[3]);
    QCOMPARE(f.store.keyCount("Juhtimine"), 8);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 3"), QString("1"));
    f.program.autoToggle(3);
    QCOMPARE(f.t.ControlMode[3], 0);
    QVERIFY(!f.display.autoLamp[3]);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 3"), QString("0"));
    QCOMPARE(f.prompts.settingsDialogs, 0);
    QVERIFY(f.prompts.shown.isEmpty());
}

// The writes column is 8 when the click succeeds, one per output as in autoToggle(), and 0 when it
// is refused, as a refusal must leave the store alone.
void TestManual::autoWithoutTimes_data()
{
    QTest::addColumn<int>("timesAfterDialog"); // TimesDefined[6] as the settings dialog leaves it
    QTest::addColumn<int>("initialMode");
    QTest::addColumn<int>("modeAfter");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("storedMode");
    QTest::addColumn<int>("writes");
    const QStringList refusal{"Automaatreziimi siirdumiseks peavad sisse- ja väljalülitumisajad "
                              "olema defineeritud. Jätkan käsitsijuhtimisel!"};
    QTest::newRow("times defined in the dialog: same click switches on") << 1 << 0 << 1 << QStringList() << "1" << 8;
    QTest::newRow("still no times: message, stays manual") << 0 << 0 << 0 << refusal << "0" << 0;
    // Mode 1 is put only into the table after start-up, so the store still holds "0". The refusal
    // changes neither, and the two stay different.
    QTest::newRow("automatic whose times were removed") << 0 << 1 << 1 << refusal << "0" << 0;
}

void TestManual::autoWithoutTimes()
{
    QFETCH(int, timesAfterDialog);
    QFETCH(int, initialMode);
    QFETCH(int, modeAfter);
    QFETCH(QStringList, messages);
    QFETCH(QString, storedMode);
    QFETCH(int, writes);
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    f.t.ControlMode[6] = initialMode;
    // Runs when the program opens the settings dialog inside autoToggle(). What it leaves in
    // TimesDefined[6] decides whether that same click goes on to switch to automatic.
    f.prompts.settingsDialog = [&] { f.t.TimesDefined[6] = timesAfterDialog; };
    f.store.writeCount = 0;
    f.program.autoToggle(6);
    QCOMPARE(f.prompts.settingsDialogs, 1);
    QCOMPARE(f.t.ControlMode[6], modeAfter);
    QStringList shown;
    for (const FakePrompts::Shown& message : f.prompts.shown) {
        shown.append(message.text);
        QCOMPARE(message.title, QString("Sorvik"));
        QVERIFY(message.icon == Prompts::Icon::Critical);
    }
    QCOMPARE(shown, messages);
    QCOMPARE(f.store.value("Juhtimine", "Juhtimine 6"), storedMode);
    QCOMPARE(f.store.writeCount, writes);
}

// A switch from the shell and then SIGTERM, with no tick between: the end saves what the tick would have.
void TestManual::endSavesASwitchSinceTheLastTick()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    f.program.switchByHand(4, true);
    QCOMPARE(f.store.value(Sections::Outputs, "Väljundid 4"), QString("0")); // the next tick's to save
    f.program.unload();
    QCOMPARE(f.store.value(Sections::Outputs, "Väljundid 4"), QString("1"));
}

// The disk full: the switch counts as unsaved and every tick tries again, told once; freed, it is written.
void TestManual::switchWhileTheDiskIsFull()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    int failures = 0;
    connect(&f.program, &Program::storeWriteFailed, this, [&failures] { ++failures; });
    f.clock.advance(10);
    f.store.failOn(MemoryStore::Op::Commit);
    f.program.switchByHand(5, true);
    // Counted from after the switch, so that only the commits tried by the ticks are included.
    const int commits = f.store.commitCount;
    f.clock.advance(200);
    QVERIFY(f.box.relay(5));
    QCOMPARE(f.store.committedValue(Sections::Outputs, "Väljundid 5"), QString("0"));
    // 200 ms holds 20 ticks of 10 ms; the bound of 19 leaves room for one.
    QVERIFY(f.store.commitCount - commits >= 19); // tried at every tick
    QCOMPARE(failures, 1);
    // The message comes through the event loop, which advancing the fake clock need not run.
    // QTRY_COMPARE processes events until it arrives.
    QTRY_COMPARE(f.prompts.shown.size(), 1); // after the tick that failed, not inside it
    QCOMPARE(f.prompts.shown[0].icon, Notices::Icon::Critical);
    QVERIFY(f.prompts.shown[0].text.contains("salvestada"));
    f.clock.advance(200);
    QCOMPARE(failures, 1);

    f.store.clearFailures();
    f.clock.advance(10);
    QCOMPARE(f.store.committedValue(Sections::Outputs, "Väljundid 5"), QString("1"));
    const int settled = f.store.commitCount;
    f.clock.advance(200);
    QCOMPARE(f.store.commitCount, settled); // saved: nothing more to write

    // a second failure is told again
    f.store.failOn(MemoryStore::Op::Commit);
    // The successful save in between ended the first failure, so this one counts as new and raises
    // the signal once more.
    f.program.switchByHand(5, false);
    f.clock.advance(10);
    QCOMPARE(failures, 2);
}

QTEST_GUILESS_MAIN(TestManual)
#include "tst_manual.moc"
