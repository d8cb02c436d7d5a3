// Mail commands with IMAP IDLE against local dovecot, on the box simulator and the real 10 ms clock:
// the time from a mail's delivery to the relay frame that carries its command (20 deliveries), and the
// clock's largest tick gap while the watcher connects, idles and renews its IDLE.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "EventLog.h"
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "IdleWatcher.h"
#include "ImapSmtpClient.h"
#include "MailControl.h"
#include "MailServers.h"
#include "MemoryStore.h"
#include "Program.h"
#include "SystemClock.h"
#include "TickGaps.h"
#include "WallClockProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// The simulator, noting when relay K1 last changed.
struct TimedBox : BoxSimulator {
    QElapsedTimer since;
    qint64 k1ChangedAt = -1;
    bool write(const QByteArray& data) override
    {
        const bool before = relay(1);
        const bool ok = BoxSimulator::write(data);
        if (relay(1) != before)
            k1ChangedAt = since.elapsed();
        return ok;
    }
};

struct Setup : WallClockProgram<TimedBox> {
    QTemporaryDir dir;
    FakeCredentials credentials;
    ImapSmtpClient client{store, credentials};
    EventLog log{program.table(), clock, dir.filePath("sorvik.log")};
    IdleWatcher watcher{store, credentials};
    MailControl mail{program, store, clock, client, log};
    // as Application wires it: the mail timer's minutes reach the countdown
    QMetaObject::Connection mailTimer =
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });

    Setup(quint16 imap, quint16 smtp, int idle, int renewSeconds = 28 * 60)
    {
        MailAccount a;
        a.imapHost = a.smtpHost = "127.0.0.1";
        a.imapPort = imap;
        a.smtpPort = smtp;
        a.imapSecurity = a.smtpSecurity = MailAccount::Plain;
        a.user = "sorvik";
        a.fromAddress = "sorvik@example.ee";
        a.requireAuthenticatedSender = 0;
        a.idle = idle;
        a.save(store);
        credentials.keyring[a.secretKey()] = "salasona";
        store.set("Seaded", "PrefAdrText", "boss@example.ee");
        store.set("Seaded", "Järjestikport", "1");
        store.set("Seaded", "MailEnabled", "1");
        store.set("Seaded", "Subjekt", "kask");
        IdleWatcher::Timing timing;
        timing.renewSeconds = renewSeconds;
        watcher.setTiming(timing);
        mail.setWatcher(&watcher);
        ticks.watch();
        box.since.start();
    }

    template <typename Done> bool runUntil(Done done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
};

QByteArray command(bool on)
{
    return QStringLiteral("From: boss@example.ee\r\nTo: sorvik@example.ee\r\nSubject: kask\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n[KOORMUS_1_%1_KOHE]\r\n")
        .arg(on ? "SISSE" : "VALJA")
        .toUtf8();
}

// Delivery to relay frame, 20 times; with byClick the envelope is clicked right after the delivery
// instead (the same poll, without waiting for the server's word).
void deliveries(benchmark::State& state, bool byClick)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    Setup s(dovecot.imapPort, sink.port, byClick ? 0 : 1);
    s.program.startUp();
    if (!byClick && !s.runUntil([&] { return s.watcher.state() == IdleWatcher::State::Idling; }, 20000)) {
        state.SkipWithError("the watcher did not reach IDLE");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const bool on = !s.box.relay(1);
            const qint64 delivered = s.box.since.elapsed();
            dovecot.deliver(command(on));
            if (byClick)
                s.mail.onImage1Click();
            if (!s.runUntil([&] { return s.box.relay(1) == on; }, 30000)) {
                state.SkipWithError("a command did not arrive");
                return;
            }
            ms.push_back(double(s.box.k1ChangedAt - delivered));
            // the poll ends before the next delivery, as mail from a person comes
            s.runUntil([&] { return !s.mail.pollRunning(); }, 30000);
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = (ms[9] + ms[10]) / 2;
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
    state.counters["watcher_logins"] = s.watcher.connections();
    state.counters["largest_tick_gap_ms"] = double(s.ticks.largestMs);
}

} // namespace

static void BM_DeliveryToRelayFrameIdle(benchmark::State& state) { deliveries(state, false); }
BENCHMARK(BM_DeliveryToRelayFrameIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_DeliveryToRelayFrameClick(benchmark::State& state) { deliveries(state, true); }
BENCHMARK(BM_DeliveryToRelayFrameClick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 s from switching mail control on: connect, log in, select, IDLE renewed every 2 s. The same 10 s
// without a watcher give the machine's own gap.
static void BM_TickGapWhileWatching(benchmark::State& state)
{
    const bool watching = state.range(0) == 1;
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    Setup s(dovecot.imapPort, sink.port, watching ? 1 : 0, 2);
    for (auto _ : state) {
        s.program.startUp();
        QElapsedTimer t;
        t.start();
        s.runUntil([&] { return t.elapsed() >= 10000; }, 11000);
    }
    if (watching && s.watcher.state() != IdleWatcher::State::Idling)
        state.SkipWithError("the watcher did not reach IDLE");
    state.counters["largest_tick_gap_ms"] = double(s.ticks.largestMs);
    state.counters["watcher_logins"] = s.watcher.connections();
}
BENCHMARK(BM_TickGapWhileWatching)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

SORVIK_BENCHMARK_MAIN(QCoreApplication)
