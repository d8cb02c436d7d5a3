// Opening a 10 MB log in the viewer.
#include "BenchSupport.h"
#include "EventLog.h"
#include "FakePrompts.h"
#include "LogViewer.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_ViewLog10MB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sorvik.log");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray line = encodeLogText("12-21-2026; 12:00:00; Saadeti käsk: KOORMUS_1_SISSE_KOHE\r\n");
        while (f.size() < 10 * 1024 * 1024)
            f.write(line);
    }
    FakePrompts prompts;
    for (auto _ : state) {
        LogViewer viewer(prompts, path);
        viewer.ViewLog();
        benchmark::DoNotOptimize(viewer.logText()->document()->blockCount());
    }
}
BENCHMARK(BM_ViewLog10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

SORVIK_BENCHMARK_MAIN(QApplication)
