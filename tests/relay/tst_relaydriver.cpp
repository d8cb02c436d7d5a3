#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "MemoryStore.h"
#include "PortChoice.h"
#include "RelayDriver.h"
#include "StoreLayout.h"

#include <QTest>

Q_DECLARE_METATYPE(BoxSimulator::LinesAtOpen)

class TestRelayDriver : public QObject {
    Q_OBJECT

private slots:
    void frameSwitchesRelays_data();
    void frameSwitchesRelays();
    void lineSequenceOfOneFrame();
    void everyFrameAfterEveryFrame();
    void linesAtOpen_data();
    void linesAtOpen();
    void frameWithoutLatchSwitchesNothing();
    void heldPortDropsFramesUntilFree();
    void lineFailureStillClosesPort();
    void unpluggedAdapterIsPickedUpAgain();
    void stuckPortAbandonsTheFrame();
    void statusReportedOncePerChange();
    void testPort();
    void testPortReleasesTheHeldPort();
    void allOffRetriesTheOtherPort();
    void firstRunPortCheck_data();
    void firstRunPortCheck();
    void startupPortChoice_data();
    void startupPortChoice();
};

// A box on one port and the driver that talks to it; no port is selected yet.
struct BoxLink {
    explicit BoxLink(int boxPort) { box.setBoxPort(boxPort); }
    BoxSimulator box;
    OutputTable t;
    RelayDriver driver{box, t};
};

// The usual case: the box on port 1, and port 1 selected.
struct OnPortOne : BoxLink {
    OnPortOne() : BoxLink(1) { box.setPortNumber(1); }
};

static void setStates(OutputTable& t, const QList<int>& states)
{
    for (int n = 1; n <= 8; ++n)
        t.OutputState[n] = states[n - 1];
}

void TestRelayDriver::frameSwitchesRelays_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("relays");
    QTest::newRow("all off") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << 0x00;
    QTest::newRow("only output 1") << QList<int>{1, 0, 0, 0, 0, 0, 0, 0} << 0x01;
    QTest::newRow("only output 8") << QList<int>{0, 0, 0, 0, 0, 0, 0, 1} << 0x80;
    QTest::newRow("state 2 sends 0") << QList<int>{2, 1, 2, 0, 0, 0, 0, 2} << 0x02;
    QTest::newRow("mixed") << QList<int>{0, 1, 0, 0, 1, 1, 0, 1} << 0xB2;
    QTest::newRow("all on") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1} << 0xFF;
}

void TestRelayDriver::frameSwitchesRelays()
{
    QFETCH(QList<int>, states);
    QFETCH(int, relays);
    OnPortOne link;
    auto& [box, t, driver] = link;
    // something latched before, so "all off" really has to clear it
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    driver.SendRelayFrame();
    setStates(t, states);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), relays);
    QVERIFY(box.isOpen()); // kept for the next frame
    QCOMPARE(box.opens, 1);
    QVERIFY(driver.status().working);
}

void TestRelayDriver::lineSequenceOfOneFrame()
{
    OnPortOne link; // before start-up every state is empty: all zeros
    auto& [box, t, driver] = link;
    driver.SendRelayFrame();
    QCOMPARE(box.opens, 1);
    // both lines lowered after the open, then eight clocks; DTR is low already for all eight zeros
    QCOMPARE(box.lineChanges, 2 + 16);
    QCOMPARE(box.latches, 1);
    QVERIFY(!box.rts());
    driver.SendRelayFrame();
    QCOMPARE(box.opens, 1);
    QCOMPARE(box.closes, 0);
    QCOMPARE(box.lineChanges, 2 + 16 + 16);
    QCOMPARE(box.latches, 2);
    QCOMPARE(int(box.relays()), 0);
}

// DTR moves only where a bit differs from the one clocked before it, so a frame costs 16 changes and one
// more per change of level, counted from the last bit of the frame before. Whatever came before, the box
// latches exactly the new frame: all 65,536 pairs of frames on one open port.
void TestRelayDriver::everyFrameAfterEveryFrame()
{
    OnPortOne link;
    BoxSimulator& box = link.box;
    OutputTable& t = link.t;
    RelayDriver& driver = link.driver;
    const auto setBits = [&t](int frame) {
        for (int n = 1; n <= 8; ++n)
            t.OutputState[n] = (frame >> (n - 1)) & 1;
    };
    for (int before = 0; before < 256; ++before) {
        for (int frame = 0; frame < 256; ++frame) {
            setBits(before);
            driver.SendRelayFrame();
            QCOMPARE(int(box.relays()), before);
            int expected = 16;
            bool level = before & 1; // output 1 goes last
            for (int n = 8; n >= 1; --n) {
                const bool bit = (frame >> (n - 1)) & 1;
                expected += bit != level;
                level = bit;
            }
            const int changes = box.lineChanges;
            setBits(frame);
            driver.SendRelayFrame();
            if (int(box.relays()) != frame || box.lineChanges - changes != expected)
                QFAIL(qPrintable(QStringLiteral("after %1, frame %2: relays %3, %4 line changes, %5 expected")
                                     .arg(before)
                                     .arg(frame)
                                     .arg(box.relays())
                                     .arg(box.lineChanges - changes)
                                     .arg(expected)));
        }
    }
    QCOMPARE(box.opens, 1);
    QVERIFY(driver.status().working);
}

// Every frame on a fresh open, after all relays were on: whatever the OS does to the lines while
// opening, the eight clocks decide alone.
void TestRelayDriver::linesAtOpen_data()
{
    QTest::addColumn<BoxSimulator::LinesAtOpen>("behaviour");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<int>("relays");
    const QList<QPair<const char*, BoxSimulator::LinesAtOpen>> kinds{
        {"Linux raises DTR and RTS", BoxSimulator::LinesAtOpen::Raised},
        {"lines untouched", BoxSimulator::LinesAtOpen::Untouched},
        {"one clock pulse", BoxSimulator::LinesAtOpen::ClockPulse}};
    for (const auto& [name, behaviour] : kinds) {
        QTest::addRow("%s: all off", name) << behaviour << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << 0x00;
        QTest::addRow("%s: outputs 2 and 5", name) << behaviour << QList<int>{0, 1, 0, 0, 1, 0, 0, 0} << 0x12;
        QTest::addRow("%s: only output 8", name) << behaviour << QList<int>{0, 0, 0, 0, 0, 0, 0, 1} << 0x80;
    }
}

void TestRelayDriver::linesAtOpen()
{
    QFETCH(BoxSimulator::LinesAtOpen, behaviour);
    QFETCH(QList<int>, states);
    QFETCH(int, relays);
    OnPortOne link;
    auto& [box, t, driver] = link;
    box.setLinesAtOpen(behaviour);
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0xFF);
    driver.release();
    setStates(t, states);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), relays);
    QCOMPARE(box.opens, 2);
}

void TestRelayDriver::frameWithoutLatchSwitchesNothing()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    setStates(t, {1, 0, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    box.setDropWrites(true);
    setStates(t, {0, 1, 1, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x01);
}

void TestRelayDriver::heldPortDropsFramesUntilFree()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    box.setHeld(true);
    setStates(t, {0, 0, 0, 0, 1, 0, 0, 0});
    for (int tick = 0; tick < 3; ++tick)
        driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x00);
    QCOMPARE(box.lineChanges, 0); // the held port's lines were never touched
    QCOMPARE(box.failedOpens, 3); // every frame tries again
    QVERIFY(!driver.status().working);
    box.setHeld(false);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x10);
    QVERIFY(driver.status().working);
    // held by this program now: another program cannot take it between frames
    QVERIFY(box.isOpen());
}

void TestRelayDriver::lineFailureStillClosesPort()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    box.failLineCallAfterOpen(7);
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    driver.SendRelayFrame();
    QVERIFY(!box.isOpen());
    QCOMPARE(box.closes, 1);
    QCOMPARE(box.latches, 0);
    QCOMPARE(driver.status().problem, QString("DTR- või RTS-liini muutmine ebaõnnestus"));
    box.failLineCallAfterOpen(0);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0xFF);
    QCOMPARE(box.opens, 2);
}

void TestRelayDriver::unpluggedAdapterIsPickedUpAgain()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    setStates(t, {1, 0, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    box.unplug();
    box.removePort(1);
    setStates(t, {0, 0, 1, 0, 0, 0, 0, 0});
    driver.SendRelayFrame(); // the lines fail: the port is closed
    QVERIFY(!box.isOpen());
    QCOMPARE(driver.status().problem, QString("seade kadus (lahti ühendatud?)"));
    driver.SendRelayFrame(); // the device is gone: open fails
    QCOMPARE(driver.status().problem, QString("seadet ei ole"));
    QVERIFY(!driver.status().working);
    box.setBoxPort(1); // plugged in again
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x04);
    QVERIFY(driver.status().working);
}

void TestRelayDriver::stuckPortAbandonsTheFrame()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    setStates(t, {1, 0, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    box.setStuck(true);
    setStates(t, {0, 1, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame(); // clocked in, but its latch character waits
    QCOMPARE(int(box.relays()), 0x01);
    const int changes = box.lineChanges;
    driver.SendRelayFrame(); // the character has not gone within a tick: abandoned, lines left alone
    QCOMPARE(box.lineChanges, changes);
    QVERIFY(box.isOpen()); // kept: reopening would cost a lock file on every try
    QVERIFY(!driver.status().working);
    QCOMPARE(driver.status().problem, QString("port ei saada: lukustusmärk ei läinud ühe takti jooksul välja"));
    box.setStuck(false);
    QCOMPARE(int(box.relays()), 0x01); // the waiting character was dropped, not sent late
    setStates(t, {0, 0, 0, 1, 0, 0, 0, 0});
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x08);
    QVERIFY(driver.status().working);
}

void TestRelayDriver::statusReportedOncePerChange()
{
    OnPortOne link;
    BoxSimulator& box = link.box;
    QList<LinkStatus> reports;
    RelayDriver driver(box, link.t, [&](const LinkStatus& s) { reports << s; });
    for (int tick = 0; tick < 5; ++tick)
        driver.SendRelayFrame();
    QVERIFY(reports.isEmpty()); // it worked from the start
    box.setHeld(true);
    driver.release();
    for (int tick = 0; tick < 5; ++tick)
        driver.SendRelayFrame();
    QCOMPARE(reports.size(), 1);
    QVERIFY(!reports[0].working);
    QCOMPARE(reports[0].device, QString("/dev/ttyS0"));
    QCOMPARE(reports[0].problem, QString("port on hõivatud (teine programm kasutab seda)"));
    box.setHeld(false);
    for (int tick = 0; tick < 5; ++tick)
        driver.SendRelayFrame();
    QCOMPARE(reports.size(), 2);
    QVERIFY(reports[1].working);
    QVERIFY(reports[1].problem.isEmpty());
}

void TestRelayDriver::testPort()
{
    BoxLink link(2);
    auto& [box, t, driver] = link;
    QVERIFY(!driver.TestPort(1));
    QCOMPARE(box.portNumber(), 1); // stays the tested one
    QVERIFY(driver.TestPort(2));
    QVERIFY(!box.isOpen());
}

void TestRelayDriver::testPortReleasesTheHeldPort()
{
    OnPortOne link;
    auto& [box, t, driver] = link;
    setStates(t, {0, 0, 0, 0, 0, 1, 0, 0});
    driver.SendRelayFrame();
    QVERIFY(box.isOpen());
    QVERIFY(driver.TestPort(1));
    QVERIFY(!box.isOpen());
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x20);
    driver.selectPort(3); // no such port: the held one is let go, frames fail
    QVERIFY(!box.isOpen());
    driver.SendRelayFrame();
    QVERIFY(!driver.status().working);
    QCOMPARE(driver.status().device, QString("Com3"));
}

void TestRelayDriver::allOffRetriesTheOtherPort()
{
    BoxLink link(2);
    auto& [box, t, driver] = link;
    box.setPortNumber(1);
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    driver.sendAllOff();
    QCOMPARE(box.openLog, (QList<int>{1, 2}));
    QCOMPARE(box.latches, 1);
    QCOMPARE(int(box.relays()), 0);
    QCOMPARE(driver.portNumber(), 2);
    QVERIFY(driver.status().working);
    // a working port is used as it is
    driver.sendAllOff();
    QCOMPARE(box.openLog, (QList<int>{1, 2}));
    QCOMPARE(box.latches, 2);
    QCOMPARE(driver.portNumber(), 2);
}

void TestRelayDriver::firstRunPortCheck_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("boxPort");
    QTest::addColumn<bool>("continues");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("tests"); // ports opened or tried; port 2 is never tested
    QTest::newRow("no port stored, port 1 works") << "" << 1 << true << "1"
                                                  << "1" << 1;
    QTest::newRow("no port stored, no port 1") << "" << 3 << false << "2"
                                               << "2" << 1;
    QTest::newRow("garbage reads as 0") << "abc" << 1 << true << "1"
                                        << "1" << 1;
    QTest::newRow("stored port left alone") << "3" << 1 << true << "3"
                                            << "" << 0;
}

void TestRelayDriver::firstRunPortCheck()
{
    QFETCH(QString, stored);
    QFETCH(int, boxPort);
    QFETCH(bool, continues);
    QFETCH(QString, storedAfter);
    QFETCH(QString, label);
    QFETCH(int, tests);
    BoxLink link(boxPort);
    auto& [box, t, driver] = link;
    MemoryStore store;
    if (!stored.isEmpty())
        store.set("Seaded", "Järjestikport", stored);
    DisplayRecorder display;
    FakePrompts notices;
    QCOMPARE(::firstRunPortCheck(driver, store, display, notices), continues);
    // the fallback is told, the completion notice is not (the completion ends there)
    QCOMPARE(notices.shown.size(), continues ? 0 : 1);
    if (!continues)
        QCOMPARE(notices.shown[0].text,
                 QString("Port 1 (Com1) ei avanenud: seadet ei ole. Selle käivituse ajal juhitakse releesid pordi 2 "
                         "kaudu."));
    QCOMPARE(store.value("Seaded", "Järjestikport"), storedAfter);
    QCOMPARE(display.port, label);
    QCOMPARE(box.opens + box.failedOpens, tests);
}

void TestRelayDriver::startupPortChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("boxPort");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("tests");
    // the fallback is told once, with the port, its device and why it did not open
    QTest::addColumn<QString>("told");
    QTest::newRow("stored 3 works") << "3" << 3 << "3" << 3 << 1 << "";
    QTest::newRow("missing reads 1") << "" << 1 << "1" << 1 << 1 << "";
    QTest::newRow("0 becomes 1") << "0" << 1 << "1" << 1 << 1 << "";
    // the user's choice stays stored: an adapter plugged in later is used at the next start
    QTest::newRow("stored 3 missing: 2 untested, 3 kept")
        << "3" << 1 << "3" << 2 << 1
        << "Port 3 (Com3) ei avanenud: seadet ei ole. Selle käivituse ajal juhitakse releesid pordi 2 kaudu.";
    QTest::newRow("missing, no port 1: 2 untested")
        << "" << 5 << "" << 2 << 1
        << "Port 1 (Com1) ei avanenud: seadet ei ole. Selle käivituse ajal juhitakse releesid pordi 2 kaudu.";
    QTest::newRow("stored 2 missing: nothing else chosen") << "2" << 1 << "2" << 2 << 1 << "";
}

void TestRelayDriver::startupPortChoice()
{
    QFETCH(QString, stored);
    QFETCH(int, boxPort);
    QFETCH(QString, storedAfter);
    QFETCH(int, selected);
    QFETCH(int, tests);
    QFETCH(QString, told);
    BoxLink link(boxPort);
    auto& [box, t, driver] = link;
    MemoryStore store;
    if (!stored.isEmpty())
        store.set("Seaded", "Järjestikport", stored);
    DisplayRecorder display;
    FakePrompts notices;
    ::startupPortChoice(driver, store, display, notices);
    QCOMPARE(store.value("Seaded", "Järjestikport"), storedAfter);
    QCOMPARE(display.port, QString::number(selected));
    QCOMPARE(box.portNumber(), selected);
    QCOMPARE(box.opens + box.failedOpens, tests);
    QCOMPARE(notices.shown.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty()) {
        QCOMPARE(notices.shown[0].text, told);
        QVERIFY(notices.shown[0].icon == Notices::Icon::Warning);
    }
}

QTEST_GUILESS_MAIN(TestRelayDriver)
#include "tst_relaydriver.moc"
