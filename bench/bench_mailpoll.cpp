// A poll of 500 unread messages against local dovecot, and one of 200 whose server answers every
// request 300 ms late, with the clock's largest tick gap meanwhile.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "EventLog.h"
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "ImapSmtpClient.h"
#include "MailControl.h"
#include "MailServers.h"
#include "MemoryStore.h"
#include "Program.h"
#include "SystemClock.h"
#include "TcpProxy.h"
#include "TickGaps.h"
#include "WallClockProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

namespace {

struct Setup : WallClockProgram<BoxSimulator> {
    QTemporaryDir dir;
    FakeCredentials credentials;
    ImapSmtpClient client{store, credentials};
    EventLog log{program.table(), clock, dir.filePath("sorvik.log")};
    MailControl mail{program, store, clock, client, log};
    // as Application wires it: the mail timer's minutes reach the countdown
    QMetaObject::Connection mailTimer =
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });

    Setup(quint16 imap, quint16 smtp)
    {
        MailAccount a;
        a.imapHost = a.smtpHost = "127.0.0.1";
        a.imapPort = imap;
        a.smtpPort = smtp;
        a.imapSecurity = a.smtpSecurity = MailAccount::Plain;
        a.user = "sorvik";
        a.fromAddress = "sorvik@example.ee";
        a.save(store);
        credentials.keyring[a.secretKey()] = "salasona";
        store.set("Seaded", "PrefAdrText", "boss@example.ee");
        store.set("Seaded", "Järjestikport", "1");
        program.startUp();
        ticks.watch();
    }

    void poll()
    {
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            co_await mail.RunMailPoll();
            done = true;
        };
        auto task = run();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

QByteArray message(int n)
{
    return QStringLiteral("From: boss@example.ee\r\nTo: sorvik@example.ee\r\nSubject: %1\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\nTere!\r\n[KOORMUS_%2_SISSE_KOHE]\r\n")
        .arg(n)
        .arg(n % 8 + 1)
        .toUtf8();
}

} // namespace

static void BM_Poll500Unread(benchmark::State& state)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    Setup s(dovecot.imapPort, sink.port);
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < 500; ++n)
            dovecot.deliver(message(n));
        state.ResumeTiming();
        s.poll();
    }
    state.counters["requests_per_message"] = double(s.client.imapRequests()) / 500.0;
    state.counters["left_in_inbox"] = double(dovecot.remaining().size());
}
BENCHMARK(BM_Poll500Unread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 messages behind 300 ms of latency each way of every answer; the clock must keep ticking meanwhile.
static void BM_Poll200Slow(benchmark::State& state)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    TcpProxy proxy(dovecot.imapPort);
    proxy.delayMs = 300;
    Setup s(proxy.port(), sink.port);
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < 200; ++n)
            dovecot.deliver(message(n));
        s.ticks.restart();
        state.ResumeTiming();
        s.poll();
    }
    state.counters["requests_per_message"] = double(s.client.imapRequests()) / 200.0;
    state.counters["largest_tick_gap_ms"] = double(s.ticks.largestMs);
    state.counters["left_in_inbox"] = double(dovecot.remaining().size());
}
BENCHMARK(BM_Poll200Slow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

SORVIK_BENCHMARK_MAIN(QCoreApplication)
