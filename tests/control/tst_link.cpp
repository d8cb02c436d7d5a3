#include "ProgramFixture.h"

#include <QTest>

// The relay link as the user sees it: the port label, what the program tells the event log, and the
// store's writes.
class TestLink : public QObject {
    Q_OBJECT

private slots:
    void failingPortShownAndLoggedOnce();
    void portFailingAtStartUpLoggedOnce();
    void clickWhileFailingReachesTheBoxWhenBack();
    void strobeSavedOnceASecond();
};

// What the program tells the event log: "lost <where>" and "restored <device>", in order.
static void recordLink(ProgramFixture& f, QStringList& log)
{
    QObject::connect(&f.program, &Program::linkLost, &f.program,
                     [&log](const QString& where) { log << "lost " + where; });
    QObject::connect(&f.program, &Program::linkRestored, &f.program,
                     [&log](const QString& device) { log << "restored " + device; });
}

void TestLink::failingPortShownAndLoggedOnce()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    QStringList log;
    recordLink(f, log);
    f.start();
    f.clock.advance(100);
    QVERIFY(f.display.portProblem.isEmpty());
    QVERIFY(log.isEmpty());

    f.box.removePort(1); // the USB adapter is pulled out
    f.clock.advance(10);
    QCOMPARE(f.display.portProblem, QString("Releed ei saa juhtida: /dev/ttyS0: seade kadus (lahti ühendatud?)"));
    f.clock.advance(1000);
    QCOMPARE(f.display.portProblem, QString("Releed ei saa juhtida: Com1: seadet ei ole"));
    QCOMPARE(log, QStringList{"lost /dev/ttyS0: seade kadus (lahti ühendatud?)"});
    QCOMPARE(f.display.port, QString("1"));

    f.box.setBoxPort(1); // plugged in again
    f.clock.advance(10);
    QVERIFY(f.display.portProblem.isEmpty());
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[1], QString("restored /dev/ttyS0"));
    f.clock.advance(1000);
    QCOMPARE(log.size(), 2);
}

void TestLink::portFailingAtStartUpLoggedOnce()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.box.removePort(1);
    QStringList log;
    recordLink(f, log);
    f.start();
    f.clock.advance(500);
    QCOMPARE(log, QStringList{"lost Com2: seadet ei ole"});
    QCOMPARE(f.display.port, QString("2"));
}

void TestLink::clickWhileFailingReachesTheBoxWhenBack()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.start();
    // a line call fails, so the tick's frame closes the port; another program takes it while it is free
    f.box.unplug();
    f.clock.advance(10);
    f.box.setHeld(true);
    f.program.manualToggle(4);
    f.clock.advance(50);
    QVERIFY(!f.box.relay(4));
    QCOMPARE(f.display.portProblem,
             QString("Releed ei saa juhtida: /dev/ttyS0: port on hõivatud (teine programm kasutab seda)"));
    f.box.setHeld(false);
    f.clock.advance(10);
    QVERIFY(f.box.relay(4));
    QVERIFY(f.display.portProblem.isEmpty());
}

void TestLink::strobeSavedOnceASecond()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Mode, 3, "1");
    f.storeOutput(Sections::StrobeOff, 3, "200"); // a 300 ms period: the once-a-second saves see both phases
    f.start();
    int flips = 0, saves = 0;
    QString saved = f.store.value("Väljundid", "Väljundid 3");
    bool relay = f.box.relay(3);
    for (int step = 0; step < 500; ++step) { // five seconds
        f.clock.advance(10);
        if (f.box.relay(3) != relay) {
            relay = !relay;
            ++flips;
        }
        if (f.store.value("Väljundid", "Väljundid 3") != saved) {
            saved = f.store.value("Väljundid", "Väljundid 3");
            ++saves;
        }
        if (step == 250) {
            // a change by hand elsewhere reaches the store within its tick, strobing or not
            f.program.manualToggle(6);
            f.clock.advance(10);
            QCOMPARE(f.store.value("Väljundid", "Väljundid 6"), QString("1"));
        }
    }
    QVERIFY2(flips >= 30, qPrintable(QString::number(flips)));
    QVERIFY2(saves <= 5, qPrintable(QString::number(saves)));
    QVERIFY(saves >= 1);

    // once it stops strobing, its last state is saved at the next tick
    f.t.OutputMode[3] = 0;
    f.clock.advance(10);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 3"), QString::number(f.t.OutputState[3]));
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
