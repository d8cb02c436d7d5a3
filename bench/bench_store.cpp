// SaveOutputStates on the real QSettings store, unchanged and changed, and the disk bytes it costs.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "QSettingsStore.h"
#include "RelayDriver.h"
#include "StoreLayout.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <unistd.h>

static QString benchDir()
{
    static QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    return dir.path();
}

static void BM_SaveOutputStates_Unchanged(benchmark::State& state)
{
    QSettingsStore store(benchDir() + QStringLiteral("/unchanged.ini"));
    OutputTable t;
    t.OutputState[2] = 1;
    SaveOutputStates(store, t);
    store.flush();
    for (auto _ : state) {
        SaveOutputStates(store, t);
        QCoreApplication::processEvents(); // one tick's event: the deferred removal and QSettings' own sync
    }
}
BENCHMARK(BM_SaveOutputStates_Unchanged);

static void BM_SaveOutputStates_Changed(benchmark::State& state)
{
    QSettingsStore store(benchDir() + QStringLiteral("/changed.ini"));
    OutputTable t;
    for (auto _ : state) {
        t.OutputState[3] = 1 - t.OutputState[3];
        SaveOutputStates(store, t);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_SaveOutputStates_Changed);

static void BM_SendRelayFrame_Simulator(benchmark::State& state)
{
    BoxSimulator box;
    box.setPortNumber(1);
    OutputTable t;
    t.OutputState = {0, 1, 0, 1, 1, 0, 0, 1, 0};
    RelayDriver driver(box, t);
    for (auto _ : state)
        driver.SendRelayFrame();
    benchmark::DoNotOptimize(box.relays());
}
BENCHMARK(BM_SendRelayFrame_Simulator);

// Disk bytes over 1000 unchanged saves, each followed by a trip through the event loop.
static void BM_DiskBytes_1000UnchangedSaves(benchmark::State& state)
{
    QSettingsStore store(benchDir() + QStringLiteral("/bytes.ini"));
    OutputTable t;
    t.OutputState[5] = 1;
    SaveOutputStates(store, t);
    store.flush();
    ::sync();
    long long bytes = 0;
    for (auto _ : state) {
        const long long before = processWriteBytes();
        for (int i = 0; i < 1000; ++i) {
            SaveOutputStates(store, t);
            QCoreApplication::processEvents();
        }
        store.flush();
        ::fsync(-1);
        bytes = processWriteBytes() - before;
    }
    state.counters["write_bytes"] = double(bytes);
}
BENCHMARK(BM_DiskBytes_1000UnchangedSaves)->Iterations(3);

// The same for changed saves, for comparison.
static void BM_DiskBytes_1000ChangedSaves(benchmark::State& state)
{
    QSettingsStore store(benchDir() + QStringLiteral("/bytes-changed.ini"));
    OutputTable t;
    long long bytes = 0;
    for (auto _ : state) {
        const long long before = processWriteBytes();
        for (int i = 0; i < 1000; ++i) {
            t.OutputState[5] = i & 1;
            SaveOutputStates(store, t);
            QCoreApplication::processEvents();
        }
        store.flush();
        bytes = processWriteBytes() - before;
    }
    state.counters["write_bytes"] = double(bytes);
}
BENCHMARK(BM_DiskBytes_1000ChangedSaves)->Iterations(1);

// The five sections a mail rewrites after each command body (modes, control, times defined, on-times,
// off-times), in the mail control's order, with every switching slot of every output set: unchanged,
// and with one on-time changed as an "add time" command does.
static void BM_MailFiveSectionRewrite(benchmark::State& state)
{
    const bool changed = state.range(0) != 0;
    QSettingsStore store(benchDir() + (changed ? QStringLiteral("/five-changed.ini") : QStringLiteral("/five.ini")));
    OutputTable t;
    for (int n = 1; n <= OutputCount; ++n) {
        t.OutputMode[n] = n % 2;
        t.ControlMode[n] = 1;
        t.TimesDefined[n] = 1;
        for (int k = 1; k <= SlotCount; ++k) {
            slotTime(t.OnTimes[n], k) = QStringLiteral("07:%1:00").arg(k, 2, 10, QLatin1Char('0'));
            slotDate(t.OnTimes[n], k) = QStringLiteral("21.12.2003");
            slotTime(t.OffTimes[n], k) = QStringLiteral("08:%1:00").arg(k, 2, 10, QLatin1Char('0'));
            slotDate(t.OffTimes[n], k) = QStringLiteral("21.12.2003");
        }
    }
    int minute = 0;
    for (auto _ : state) {
        if (changed)
            t.OnTimes[3][1] = QStringLiteral("09:%1:00").arg(++minute % 60, 2, 10, QLatin1Char('0'));
        rewriteSection(store, Sections::Mode, t.OutputMode);
        rewriteSection(store, Sections::Control, t.ControlMode);
        rewriteSection(store, Sections::Defined, t.TimesDefined);
        rewriteTimes(store, Sections::OnTimes, Keys::OnTime, t.OnTimes);
        rewriteTimes(store, Sections::OffTimes, Keys::OffTime, t.OffTimes);
        QCoreApplication::processEvents(); // QSettings' deferred sync runs here, as after a mail
    }
}
BENCHMARK(BM_MailFiveSectionRewrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
