// Start-up and the first clock tick on the real window and the real QSettings store, with one output
// name of the given length in the store (the dialog allows 12 characters; the store takes any text).
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "FakePrompts.h"
#include "MainWindow.h"
#include "ManualClock.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "QSettingsStore.h"
#include "StoreFileRun.h"
#include "StoreLayout.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_StartupWithLongName(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("Sorvik.conf"));
    {
        StoreFileRun earlier(file);
        const QString name(qsizetype(state.range(0)), QLatin1Char('x'));
        earlier.store.write(Sections::Names, numberedKey(Sections::Names, 3), name);
    }
    for (auto _ : state) {
        QSettingsStore store(file);
        BoxSimulator box;
        FakePrompts prompts;
        ManualClock clock;
        MainWindow window;
        Program program(store, box, window, prompts, clock);
        window.attach(program);
        program.startUp();
        program.onTimer1Tick();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(tableOf(program).KeyName[3]);
        state.PauseTiming();
        program.unload();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupWithLongName)->Arg(12)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

SORVIK_BENCHMARK_MAIN(QApplication)
