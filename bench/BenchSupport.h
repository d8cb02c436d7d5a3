/*
 * Gives benchmarks a reading of the process's storage writes, to be taken before and after the
 * measured work and subtracted, and a main() that keeps the application object alive from before
 * argument parsing until after the benchmark library's shutdown.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <benchmark/benchmark.h>

// Bytes this process has caused to be written to storage (/proc/self/io write_bytes).
inline long long processWriteBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    // -1 marks a missing reading, as a real counter starts at 0; check for it before subtracting
    // two readings.
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // Matching at the line start keeps "cancelled_write_bytes:" out. The prefix is 12 characters,
    // so "write_bytes: 4096" leaves " 4096", trimmed to 4096.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    return -1;
}

// main() of a benchmark program that needs a Qt application object (event loop, widgets).
#define SORVIK_BENCHMARK_MAIN(Application)                                                                             \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        Application app(argc, argv);                                                                                   \
        benchmark::Initialize(&argc, argv);                                                                            \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
