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

SORVIK_BENCHMARK_MAIN(QCoreApplication)
