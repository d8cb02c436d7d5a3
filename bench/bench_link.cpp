// The real relay link under the real clock: the program with SerialModemLines on a pseudo-terminal (with
// the modem lines of PtyLines), the real QSettings store in a temporary folder and the system clock.
// Reports, over the measured seconds, the UI thread's CPU per tick as a share of the 10 ms tick, its
// wake-ups (context switches) per second, the largest gap between two latch characters as the box
// receives them, and the store file's rewrites per second.
//
// "stuck" stops the pty's output (as a reader that is gone does) when the measurement starts: frames
// then fail, and what counts is that the clock keeps its rate (ticks per second, largest tick gap).
//
//   bench_link [seconds=60] [idle|strobe|stuck]
#include "BenchSupport.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "PortMap.h"
#include "Program.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "QSettingsStore.h"
#include "SerialModemLines.h"
#include "StoreLayout.h"
#include "SystemClock.h"
#include "TickGaps.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads the pty's master side and times the latch characters.
struct Receiver {
    PseudoTerminal& pty;
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::atomic<long long> latches{0};
    std::atomic<long long> largestGapUs{0};
    std::thread thread;

    explicit Receiver(PseudoTerminal& p) : pty(p)
    {
        thread = std::thread([this] { run(); });
    }
    ~Receiver()
    {
        stop = true;
        thread.join();
    }
    void run()
    {
        SteadyClock::time_point last{};
        while (!stop) {
            pollfd p{pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            const auto now = SteadyClock::now();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != 'a' || !measuring)
                    continue;
                if (last != SteadyClock::time_point{}) {
                    const long long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
                    if (gap > largestGapUs)
                        largestGapUs = gap;
                }
                last = now;
                ++latches;
            }
        }
    }
};

// Voluntary context switches are the thread's wake-ups; involuntary ones are preemptions by other work.
struct ThreadUsage {
    double cpuSeconds;
    long long wakeups;
    long long preemptions;
};

ThreadUsage usageNow()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6, u.ru_nvcsw,
            u.ru_nivcsw};
}

// Rewrites of the store file: QSettings replaces it by renaming a new file over it. The temporary
// files' IN_MOVED_FROM is watched too, or inotify would merge the identical IN_MOVED_TO events.
long long countRewrites(int inotifyFd, const QByteArray& fileName)
{
    long long count = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return count;
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<inotify_event*>(p);
            if ((e->mask & IN_MOVED_TO) && e->len > 0 && fileName == e->name)
                ++count;
            p += sizeof(inotify_event) + e->len;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ptyLinesRecord(0); // the lines work; nobody reads their history here
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const char* mode = argc > 2 ? argv[2] : "idle";
    const bool strobe = std::strcmp(mode, "strobe") == 0;
    const bool stuck = std::strcmp(mode, "stuck") == 0;

    PseudoTerminal pty;
    if (!pty.isValid()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    const QString storePath = dir.filePath(QStringLiteral("Sorvik.conf"));
    QSettingsStore store(storePath);
    store.write(Sections::Ports, QStringLiteral("Com1"), pty.slavePath());
    store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
    if (strobe) // output 1 strobing at 100/100 ms, as the times dialog leaves it
        for (int n = 1; n <= OutputCount; ++n) {
            store.write(Sections::Mode, numberedKey(Sections::Mode, n),
                        n == 1 ? QStringLiteral("1") : QStringLiteral("0"));
            store.write(Sections::StrobeOn, numberedKey(Sections::StrobeOn, n), QStringLiteral("100"));
            store.write(Sections::StrobeOff, numberedKey(Sections::StrobeOff, n), QStringLiteral("100"));
        }
    store.flush();

    long long ticks = 0;
    long long largestTickGapUs = 0;
    SteadyClock::time_point lastTick{};
    bool measuring = false;
    SystemClock wallClock;
    TimerTap clock{wallClock, QStringLiteral("Timer1"), [&] {
                       if (!measuring)
                           return;
                       const auto now = SteadyClock::now();
                       if (lastTick != SteadyClock::time_point{})
                           largestTickGapUs = std::max<long long>(
                               largestTickGapUs,
                               std::chrono::duration_cast<std::chrono::microseconds>(now - lastTick).count());
                       lastTick = now;
                       ++ticks;
                   }};
    PortMap ports(store);
    SerialModemLines lines(ports);
    DisplayRecorder display;
    FakePrompts prompts;
    Program program(store, lines, display, prompts, clock);
    Receiver receiver(pty);
    program.startUp();

    // opened before the program holds the port, so that its exclusive mode lets this one in
    const int control = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);

    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ThreadUsage start{};
    long long writeBytes = 0;
    SteadyClock::time_point began;
    // two seconds to settle (first-run writes, the strobe's first flips), then measure
    QTimer::singleShot(2000, &app, [&] {
        ::inotify_add_watch(inotifyFd, QFile::encodeName(dir.path()).constData(), IN_MOVED_FROM | IN_MOVED_TO);
        receiver.measuring = true;
        measuring = true;
        if (stuck)
            ::tcflow(control, TCOOFF);
        start = usageNow();
        writeBytes = processWriteBytes();
        began = SteadyClock::now();
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    });
    app.exec();
    const ThreadUsage end = usageNow();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - began).count();
    receiver.measuring = false;
    const long long rewrites = countRewrites(inotifyFd, QFileInfo(storePath).fileName().toLocal8Bit());
    const double cpu = end.cpuSeconds - start.cpuSeconds;

    std::printf("mode=%s seconds=%.1f ticks=%lld latches=%lld cpu_core_pct=%.2f cpu_per_tick_us=%.1f "
                "tick_share_of_10ms_pct=%.2f ticks_per_s=%.1f largest_tick_gap_ms=%.1f wakeups_per_s=%.1f "
                "preemptions_per_s=%.1f largest_frame_gap_ms=%.1f "
                "store_rewrites_per_s=%.2f disk_write_kb_per_s=%.1f\n",
                mode, elapsed, ticks, receiver.latches.load(), 100.0 * cpu / elapsed, ticks ? 1e6 * cpu / ticks : 0.0,
                ticks ? 100.0 * (cpu / ticks) / 0.010 : 0.0, ticks / elapsed, largestTickGapUs / 1000.0,
                (end.wakeups - start.wakeups) / elapsed, (end.preemptions - start.preemptions) / elapsed,
                receiver.largestGapUs / 1000.0, rewrites / elapsed,
                (processWriteBytes() - writeBytes) / 1024.0 / elapsed);
    program.unload();
    if (control >= 0)
        ::close(control);
    return 0;
}
