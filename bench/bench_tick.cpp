// One tick of the schedule clock as the program runs it: 160 comparisons, a frame to the simulated box
// and an unchanged save to the real QSettings store.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "Program.h"
#include "QSettingsStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_Timer1Tick(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    QSettingsStore store(dir.filePath(QStringLiteral("tick.ini")));
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program(store, box, display, prompts, clock);
    program.startUp();
    // every slot of every output set, under automatic control, none matching now
    for (int n = 1; n <= 8; ++n) {
        program.table.ControlMode[n] = 1;
        for (int k = 1; k <= 10; ++k) {
            program.table.OnTimes[n][2 * k - 1] = QStringLiteral("0%1:15:00").arg(k % 10);
            program.table.OnTimes[n][2 * k] = QStringLiteral("21.12.2003");
            program.table.OffTimes[n][2 * k - 1] = QStringLiteral("0%1:45:00").arg(k % 10);
            program.table.OffTimes[n][2 * k] = QStringLiteral("21.12.2003");
        }
    }
    program.timer1Tick();
    store.flush();
    for (auto _ : state) {
        program.timer1Tick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_Timer1Tick);

// One tick after the clock has moved on by state.range(0) seconds since the last one (a stalled event
// loop, a suspend, a clock step): every slot of every output set, half of them daily, so a day-long span
// matches 80 entries. Same real store and box simulator as above.
static void BM_Timer1TickCatchUp(benchmark::State& state)
{
    const int span = int(state.range(0));
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    QSettingsStore store(dir.filePath(QStringLiteral("catchup.ini")));
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock(QDateTime(QDate(2003, 12, 21), QTime(12, 0, 0)));
    Program program(store, box, display, prompts, clock);
    program.startUp();
    for (int n = 1; n <= 8; ++n) {
        program.table.ControlMode[n] = 1;
        program.table.OnTimes[n][21] = n % 2 ? QStringLiteral("1") : QStringLiteral("0");
        for (int k = 1; k <= 10; ++k) {
            program.table.OnTimes[n][2 * k - 1] = QTime(2 * k, n, 0).toString(QStringLiteral("HH:mm:ss"));
            program.table.OnTimes[n][2 * k] = QStringLiteral("21.12.2003");
            program.table.OffTimes[n][2 * k - 1] = QTime(2 * k, 30 + n, 0).toString(QStringLiteral("HH:mm:ss"));
            program.table.OffTimes[n][2 * k] = QStringLiteral("22.12.2003");
        }
    }
    program.timer1Tick();
    store.flush();
    for (auto _ : state) {
        clock.set(clock.now().addSecs(span));
        program.timer1Tick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_Timer1TickCatchUp)->Arg(1)->Arg(60)->Arg(86400)->Unit(benchmark::kMicrosecond);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
