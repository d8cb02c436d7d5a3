#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "MemoryStore.h"
#include "RelayDriver.h"
#include "StoreLayout.h"

#include <QTest>

class TestRelayDriver : public QObject {
    Q_OBJECT

private slots:
    void frameSwitchesRelays_data();
    void frameSwitchesRelays();
    void lineSequenceOfOneFrame();
    void extraClockAtOpenIsHarmless();
    void frameWithoutLatchSwitchesNothing();
    void heldPortDropsFramesUntilFree();
    void lineFailureStillClosesPort();
    void testPort();
    void firstRunPortCheck_data();
    void firstRunPortCheck();
    void startupPortChoice_data();
    void startupPortChoice();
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
    BoxSimulator box;
    box.setPortNumber(1);
    OutputTable t;
    RelayDriver driver(box, t);
    // something latched before, so "all off" really has to clear it
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    driver.SendRelayFrame();
    setStates(t, states);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), relays);
    QCOMPARE(int(frameOf(t)), relays);
    QVERIFY(!box.isOpen());
}

void TestRelayDriver::lineSequenceOfOneFrame()
{
    BoxSimulator box;
    box.setPortNumber(1);
    OutputTable t; // before start-up every state is empty: all zeros
    RelayDriver driver(box, t);
    driver.SendRelayFrame();
    QCOMPARE(box.opens, 1);
    QCOMPARE(box.closes, 1);
    QCOMPARE(box.lineChanges, 24);
    QCOMPARE(box.latches, 1);
    QCOMPARE(int(box.relays()), 0);
}

void TestRelayDriver::extraClockAtOpenIsHarmless()
{
    BoxSimulator box;
    box.setPortNumber(1);
    box.setClockAtOpen(true);
    OutputTable t;
    setStates(t, {0, 0, 1, 0, 0, 0, 0, 0});
    RelayDriver driver(box, t);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x04);
}

void TestRelayDriver::frameWithoutLatchSwitchesNothing()
{
    BoxSimulator box;
    box.setPortNumber(1);
    OutputTable t;
    RelayDriver driver(box, t);
    setStates(t, {1, 0, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    box.setDropWrites(true);
    setStates(t, {0, 1, 1, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x01);
}

void TestRelayDriver::heldPortDropsFramesUntilFree()
{
    BoxSimulator box;
    box.setPortNumber(1);
    OutputTable t;
    RelayDriver driver(box, t);
    setStates(t, {1, 0, 0, 0, 0, 0, 0, 0});
    driver.SendRelayFrame();
    box.setHeld(true);
    setStates(t, {0, 0, 0, 0, 1, 0, 0, 0});
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x01);
    QCOMPARE(box.lineChanges, 24); // the held port's lines were never touched
    box.setHeld(false);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0x10);
}

void TestRelayDriver::lineFailureStillClosesPort()
{
    BoxSimulator box;
    box.setPortNumber(1);
    box.failLineCallAfterOpen(5);
    OutputTable t;
    setStates(t, {1, 1, 1, 1, 1, 1, 1, 1});
    RelayDriver driver(box, t);
    driver.SendRelayFrame();
    QVERIFY(!box.isOpen());
    QCOMPARE(box.closes, 1);
    QCOMPARE(box.latches, 0);
    box.failLineCallAfterOpen(0);
    driver.SendRelayFrame();
    QCOMPARE(int(box.relays()), 0xFF);
}

void TestRelayDriver::testPort()
{
    BoxSimulator box;
    box.setBoxPort(2);
    OutputTable t;
    RelayDriver driver(box, t);
    QVERIFY(!driver.TestPort(1));
    QCOMPARE(box.portNumber(), 1); // stays the tested one
    QVERIFY(driver.TestPort(2));
    QVERIFY(!box.isOpen());
}

void TestRelayDriver::firstRunPortCheck_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("boxPort");
    QTest::addColumn<bool>("continues");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<QString>("label");
    QTest::newRow("no port stored, port 1 works") << "" << 1 << true << "1"
                                                  << "1";
    QTest::newRow("no port stored, no port 1") << "" << 3 << false << "2"
                                               << "2";
    QTest::newRow("garbage reads as 0") << "abc" << 1 << true << "1"
                                        << "1";
    QTest::newRow("stored port left alone") << "3" << 1 << true << "3"
                                            << "";
}

void TestRelayDriver::firstRunPortCheck()
{
    QFETCH(QString, stored);
    QFETCH(int, boxPort);
    QFETCH(bool, continues);
    QFETCH(QString, storedAfter);
    QFETCH(QString, label);
    BoxSimulator box;
    box.setBoxPort(boxPort);
    MemoryStore store;
    if (!stored.isEmpty())
        store.set("Seaded", "Järjestikport", stored);
    DisplayRecorder display;
    OutputTable t;
    RelayDriver driver(box, t);
    QCOMPARE(driver.firstRunPortCheck(store, display), continues);
    QCOMPARE(store.value("Seaded", "Järjestikport"), storedAfter);
    QCOMPARE(display.port, label);
    if (!continues)
        QCOMPARE(box.opens + box.failedOpens, 1); // port 2 was not tested
}

void TestRelayDriver::startupPortChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("boxPort");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<int>("tests");
    QTest::newRow("stored 3 works") << "3" << 3 << "3" << 1;
    QTest::newRow("missing reads 1") << "" << 1 << "1" << 1;
    QTest::newRow("0 becomes 1") << "0" << 1 << "1" << 1;
    QTest::newRow("stored 3 missing: 2 untested") << "3" << 1 << "2" << 1;
}

void TestRelayDriver::startupPortChoice()
{
    QFETCH(QString, stored);
    QFETCH(int, boxPort);
    QFETCH(QString, storedAfter);
    QFETCH(int, tests);
    BoxSimulator box;
    box.setBoxPort(boxPort);
    MemoryStore store;
    if (!stored.isEmpty())
        store.set("Seaded", "Järjestikport", stored);
    DisplayRecorder display;
    OutputTable t;
    RelayDriver driver(box, t);
    driver.startupPortChoice(store, display);
    QCOMPARE(store.value("Seaded", "Järjestikport"), storedAfter);
    QCOMPARE(display.port, storedAfter);
    QCOMPARE(box.portNumber(), storedAfter.toInt());
    QCOMPARE(box.opens + box.failedOpens, tests);
}

QTEST_GUILESS_MAIN(TestRelayDriver)
#include "tst_relaydriver.moc"
