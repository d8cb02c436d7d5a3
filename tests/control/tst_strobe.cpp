/*
 * Checks the flashing of strobing outputs as a sequence of relay changes over time. StrobeFixture
 * stores the durations and starts the program; run then advances the clock in small steps and logs
 * each change it sees, and times reduces the log to its time stamps. An output starts dark, waits
 * one on duration, and then alternates between its on and off durations.
 */
#include "ProgramFixture.h"

#include <QTest>

// Output 3 strobes with 200 ms on and 800 ms off.
struct StrobeFixture : ProgramFixture {
    QList<QPair<qint64, bool>> changes; // (ms since start-up, relay 3)

    StrobeFixture()
    {
        prepareCompleteStore();
        storeOutput(Sections::Mode, 3, "1");
        storeOutput(Sections::StrobeOn, 3, "200");
        storeOutput(Sections::StrobeOff, 3, "800");
        start();
    }
    void run(qint64 ms)
    {
        // Ten milliseconds is the frame period, so a change is stamped with the step in which it
        // reached the relay. A change made between two calls of run is not logged.
        for (qint64 done = 0; done < ms; done += 10) {
            const bool before = box.relay(3);
            clock.advance(10);
            if (box.relay(3) != before)
                changes.append({clock.elapsedMs(), box.relay(3)});
        }
    }
    QList<qint64> times() const
    {
        QList<qint64> t;
        for (const auto& c : changes)
            t << c.first;
        return t;
    }
};

class TestStrobe : public QObject {
    Q_OBJECT

private slots:
    void phases();
    void manualToggleInvertsThePhase();
    void timerModeStopsAndLeavesState();
    void allOffStopsUntilRearmed();
    void twoOutputsIndependent();
};

void TestStrobe::phases()
{
    StrobeFixture f;
    QVERIFY(f.clock.timer("StroboTaimer2").isActive());
    f.run(2500);
    // On at 200, off 200 ms later at 400, on again 800 ms later at 1200, and so on; the next
    // change would come at 3200.
    QCOMPARE(f.times(), (QList<qint64>{200, 400, 1200, 1400, 2200, 2400}));
    QCOMPARE(f.changes.first().second, true);
    QCOMPARE(f.display.caption[3], QString("S"));
    QVERIFY(!f.display.red[3]);
    f.run(100);
    QCOMPARE(f.store.value("Väljundid", "Väljundid 3"), QString("0"));
}

void TestStrobe::manualToggleInvertsThePhase()
{
    StrobeFixture f;
    f.run(300); // on since 200
    // The relay goes off at once, outside run, so 300 is missing from the log. The on phase
    // started at 400 lasts 200 ms and ends at 600.
    f.program.manualToggle(3);
    QVERIFY(!f.box.relay(3));
    f.run(1000);
    // the tick due at 400 now switches on and starts an on phase
    QCOMPARE(f.times(), (QList<qint64>{200, 400, 600}));
    QVERIFY(f.clock.timer("StroboTaimer2").isActive());
}

void TestStrobe::timerModeStopsAndLeavesState()
{
    StrobeFixture f;
    f.run(300);
    f.t.OutputMode[3] = 0;
    f.run(3000);
    QCOMPARE(f.times(), (QList<qint64>{200}));
    QVERIFY(f.box.relay(3));
    QCOMPARE(f.display.caption[3], QString("V"));
    f.t.OutputMode[3] = 1; // the timer still runs: flashing resumes at its next tick
    f.run(1000);
    QVERIFY(f.times().size() > 1);
}

void TestStrobe::allOffStopsUntilRearmed()
{
    StrobeFixture f;
    f.run(300);
    f.program.allOff();
    // Setting the mode back is not enough here, unlike in timerModeStopsAndLeavesState, because
    // allOff has also stopped the timer. Once restarted with 200 ms it gives two changes in 500
    // ms, at 200 and 400.
    f.t.OutputMode[3] = 1;
    f.changes.clear();
    f.run(3000);
    QVERIFY(f.changes.isEmpty());
    QVERIFY(!f.box.relay(3));
    f.clock.timer("StroboTaimer2").setInterval(200);
    f.clock.timer("StroboTaimer2").start();
    f.run(500);
    QCOMPARE(f.changes.size(), 2);
}

void TestStrobe::twoOutputsIndependent()
{
    ProgramFixture f;
    f.prepareCompleteStore();
    f.storeOutput(Sections::Mode, 1, "1");
    f.storeOutput(Sections::Mode, 8, "1");
    f.storeOutput(Sections::StrobeOn, 8, "300");
    f.storeOutput(Sections::StrobeOff, 8, "300");
    f.start();
    int flips1 = 0, flips8 = 0;
    // 120 steps of 10 ms make 1200 ms. The last flip of both outputs falls in the final step, so a
    // shorter loop would lose one of each.
    for (int i = 0; i < 120; ++i) {
        const bool a = f.box.relay(1), b = f.box.relay(8);
        f.clock.advance(10);
        flips1 += f.box.relay(1) != a;
        flips8 += f.box.relay(8) != b;
    }
    QCOMPARE(flips1, 12); // 100/100 over 1.2 s
    QCOMPARE(flips8, 4);  // 300/300
}

QTEST_GUILESS_MAIN(TestStrobe)
#include "tst_strobe.moc"
