// One tick of the schedule clock as the program runs it: 160 comparisons, a frame to the simulated box
// and an unchanged save to the real QSettings store.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "PortMap.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "QSettingsStore.h"
#include "SerialModemLines.h"
#include "StoreLayout.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

// A tick on the real store with every slot of every output set, under automatic control, none matching
// now. kind 0: every slot dated; 1: every slot on all seven weekdays with both sides sun-relative (sunrise
// + k min, sunset - k min); 2: every slot on weekdays with clock times. So each measures what the rules
// cost a tick that switches nothing.
static void tickWithRules(benchmark::State& state, int kind)
{
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    QSettingsStore store(dir.filePath(QStringLiteral("tick.ini")));
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program(store, box, display, prompts, clock);
    program.startUp();
    for (int n = 1; n <= 8; ++n) {
        tableOf(program).ControlMode[n] = 1;
        for (int k = 1; k <= 10; ++k) {
            slotTime(tableOf(program).OnTimes[n], k) = QStringLiteral("0%1:15:00").arg(k % 10);
            slotDate(tableOf(program).OnTimes[n], k) = QStringLiteral("21.12.2003");
            slotTime(tableOf(program).OffTimes[n], k) = QStringLiteral("0%1:45:00").arg(k % 10);
            slotDate(tableOf(program).OffTimes[n], k) = QStringLiteral("21.12.2003");
            if (kind == 0)
                continue;
            SlotRule rule;
            rule.days = kind == 1 ? 0x7f : 0x1f;
            if (kind == 1) {
                rule.on = {SunTime::Event::Sunrise, k};
                rule.off = {SunTime::Event::Sunset, -k};
            }
            program.setSlotRule(n, k, rule);
        }
    }
    program.onTimer1Tick();
    store.flush();
    for (auto _ : state) {
        program.onTimer1Tick();
        QCoreApplication::processEvents();
    }
}

static void BM_Timer1Tick(benchmark::State& state) { tickWithRules(state, 0); }
BENCHMARK(BM_Timer1Tick);

static void BM_Timer1TickRules(benchmark::State& state) { tickWithRules(state, int(state.range(0))); }
BENCHMARK(BM_Timer1TickRules)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"rules"})->MinTime(2.0);

// Every slot of every output set under automatic control, half of the outputs daily: a day-long span
// matches 80 entries.
static void fillHalfDaily(Program& program, const QString& onDate, const QString& offDate)
{
    for (int n = 1; n <= 8; ++n) {
        tableOf(program).ControlMode[n] = 1;
        dailyFlag(tableOf(program).OnTimes[n]) = n % 2 ? QStringLiteral("1") : QStringLiteral("0");
        for (int k = 1; k <= 10; ++k) {
            slotTime(tableOf(program).OnTimes[n], k) = QTime(2 * k, n, 0).toString(QStringLiteral("HH:mm:ss"));
            slotDate(tableOf(program).OnTimes[n], k) = onDate;
            slotTime(tableOf(program).OffTimes[n], k) = QTime(2 * k, 30 + n, 0).toString(QStringLiteral("HH:mm:ss"));
            slotDate(tableOf(program).OffTimes[n], k) = offDate;
        }
    }
}

// Start-up on the real store in a temporary folder with every slot in use (half the outputs daily):
// argument 0 without a stored last second (as before), 1 with one 24 h back, so the start catches up a
// whole day before its first frame.
static void BM_StartUpCatchUp(benchmark::State& state)
{
    const bool catchUp = state.range(0) == 1;
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("startup.ini"));
    const QDateTime now(QDate(2003, 12, 21), QTime(12, 0, 0));
    {
        QSettingsStore store(path);
        BoxSimulator box;
        DisplayRecorder display;
        FakePrompts prompts;
        ManualClock clock(now);
        Program program(store, box, display, prompts, clock);
        program.startUp();
        fillHalfDaily(program, QStringLiteral("20.12.2003"), QStringLiteral("21.12.2003"));
        program.saveMailSections();
        program.unload();
        store.flush();
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            QSettingsStore store(path);
            if (catchUp)
                store.write(RuleSections::Clock, RuleKeys::LastSecond, now.addDays(-1).toUTC().toString(Qt::ISODate));
            else
                store.deleteSection(RuleSections::Clock);
            store.flush();
        }
        QSettingsStore store(path);
        BoxSimulator box;
        DisplayRecorder display;
        FakePrompts prompts;
        ManualClock clock(now);
        int jumps = 0;
        state.ResumeTiming();
        Program program(store, box, display, prompts, clock);
        QObject::connect(&program, &Program::clockJumped, [&jumps] { ++jumps; });
        program.startUp();
        state.PauseTiming();
        if (jumps != (catchUp ? 1 : 0))
            state.SkipWithError("the start did not catch up as asked");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpCatchUp)->Arg(0)->Arg(1)->ArgNames({"catchup24h"})->Unit(benchmark::kMillisecond);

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
    fillHalfDaily(program, QStringLiteral("21.12.2003"), QStringLiteral("22.12.2003"));
    program.onTimer1Tick();
    store.flush();
    for (auto _ : state) {
        clock.set(clock.now().addSecs(span));
        program.onTimer1Tick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_Timer1TickCatchUp)->Arg(1)->Arg(60)->Arg(86400)->Unit(benchmark::kMicrosecond);

// One 10 ms step of the clock on the real serial layer: SerialModemLines on a pseudo-terminal (modem lines
// from PtyLines) and the real store in a temporary folder. Argument 1: output 1 strobes at 100/100 ms,
// so every tenth step also flips it and sends a second frame. share_of_tick_pct = CPU per step / 10 ms.
static double threadCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static void BM_ClockStepOnPty(benchmark::State& state)
{
    ptyLinesRecord(0);
    PseudoTerminal pty;
    QTemporaryDir dir(QStringLiteral("/var/tmp/sorvik-bench-XXXXXX"));
    QSettingsStore store(dir.filePath(QStringLiteral("Sorvik.conf")));
    store.write(Sections::Ports, QStringLiteral("Com1"), pty.slavePath());
    store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
    PortMap ports(store);
    SerialModemLines lines(ports);
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program(store, lines, display, prompts, clock);
    program.startUp();
    if (state.range(0) == 1) {
        tableOf(program).OutputMode[1] = 1;
        clock.timer(QStringLiteral("StroboTaimer0")).setInterval(100);
        clock.timer(QStringLiteral("StroboTaimer0")).start();
    }
    clock.advance(10);
    store.flush();
    const double before = threadCpuSeconds();
    for (auto _ : state) {
        clock.advance(10);
        QCoreApplication::processEvents();
        pty.read(0); // the box takes what was sent
    }
    const double cpu = threadCpuSeconds() - before;
    if (!display.portProblem.isEmpty())
        state.SkipWithError("frames did not go through");
    state.counters["share_of_tick_pct"] = 100.0 * cpu / double(state.iterations()) / 0.010;
}
BENCHMARK(BM_ClockStepOnPty)->Arg(0)->Arg(1)->ArgNames({"strobe"})->MinTime(3.0);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
