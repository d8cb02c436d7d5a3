// The LOGI reply with a large log: the largest gap of the 10 ms schedule clock while the reply reads the
// log and hands it to the mail client, with the fake mailbox (only this side's work) and with the real
// client to local dovecot and the SMTP sink; and the time composeMail takes for such a body.
#include "BackgroundLogRead.h"
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "EventLog.h"
#include "FakeCredentials.h"
#include "FakeMailbox.h"
#include "FakePrompts.h"
#include "ImapSmtpClient.h"
#include "MailControl.h"
#include "MailMessage.h"
#include "MailServers.h"
#include "MemoryStore.h"
#include "Program.h"
#include "SystemClock.h"
#include "TickGaps.h"
#include "WallClockProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void writeLog(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const QByteArray line = encodeLogText("12-21-2026; 12:00:00; Saadeti käsk: KOORMUS_1_SISSE_KOHE\r\n");
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += line;
    while (f.size() < bytes)
        f.write(block);
}

void await(QCoro::Task<void>&& task)
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await task;
        done = true;
    };
    auto running = run();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

template <typename T> T awaited(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<void> { result = co_await task; };
    auto running = run();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return std::move(*result);
}

void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A running program on the wall clock with a log of the given size, replies to boss@example.ee.
struct Rig : WallClockProgram<BoxSimulator> {
    QTemporaryDir dir;
    EventLog log{program.table(), clock, dir.filePath(QStringLiteral("sorvik.log"))};

    explicit Rig(qint64 logBytes)
    {
        store.set(QStringLiteral("Seaded"), QStringLiteral("PrefAdrText"), QStringLiteral("boss@example.ee"));
        store.set(QStringLiteral("Seaded"), QStringLiteral("Järjestikport"), QStringLiteral("1"));
        writeLog(log.path(), logBytes);
    }
    void start()
    {
        program.startUp();
        ticks.watch();
    }
    // The reply with the clock ticking before, during and after it, so a stall at either end is seen.
    void reply(MailControl& mail)
    {
        ticks.restart();
        runFor(50);
        await(mail.SendReply(ReplyKind::Log));
        runFor(50);
    }
};

} // namespace

static void BM_LogReplyTickGap(benchmark::State& state)
{
    Rig rig(state.range(0) * 1024 * 1024);
    FakeMailbox mailbox;
    MailControl mail(rig.program, rig.store, rig.clock, mailbox, rig.log);
    QObject::connect(&rig.program, &Program::mailPollDue, &rig.program, [&mail] { mail.onPostiKellTick(); });
    rig.start();
    await(mailbox.signOn());
    for (auto _ : state)
        rig.reply(mail);
    state.counters["largest_tick_gap_ms"] = double(rig.ticks.largestMs);
    state.counters["body_mb"] = mailbox.sent.isEmpty() ? 0.0 : mailbox.sent.last().body.size() / 1048576.0;
}
BENCHMARK(BM_LogReplyTickGap)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LogReplyRealClientTickGap(benchmark::State& state)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    Rig rig(state.range(0) * 1024 * 1024);
    FakeCredentials credentials;
    ImapSmtpClient client(rig.store, credentials);
    MailControl mail(rig.program, rig.store, rig.clock, client, rig.log);
    QObject::connect(&rig.program, &Program::mailPollDue, &rig.program, [&mail] { mail.onPostiKellTick(); });
    MailAccount a;
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    a.imapPort = dovecot.imapPort;
    a.smtpPort = sink.port;
    a.imapSecurity = a.smtpSecurity = MailAccount::Plain;
    a.user = QStringLiteral("sorvik");
    a.fromAddress = QStringLiteral("sorvik@example.ee");
    a.save(rig.store);
    credentials.keyring[a.secretKey()] = QStringLiteral("salasona");
    rig.start();
    await(client.signOn());
    for (auto _ : state)
        rig.reply(mail);
    state.counters["largest_tick_gap_ms"] = double(rig.ticks.largestMs);
    // the sink takes at most 32 MB a message, so the 50 MB reply is refused after it was composed
    state.counters["mails_received"] = double(sink.received().size());
}
BENCHMARK(BM_LogReplyRealClientTickGap)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Composing the reply mail of a whole log (the mail client does this before its network work).
static void BM_ComposeLogReply(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sorvik.log"));
    const qint64 bytes = state.range(0) * 1024 * 1024;
    writeLog(path, bytes);
    const OutgoingMail mail{QStringLiteral("boss@example.ee"), QStringLiteral("Sorviku logi"), *readLogText(path)};
    QElapsedTimer timer;
    qint64 ns = 0;
    for (auto _ : state) {
        timer.start();
        benchmark::DoNotOptimize(composeMail(mail, QStringLiteral("sorvik@example.ee")).size());
        ns += timer.nsecsElapsed();
    }
    state.counters["ns_per_log_byte"] = double(ns) / double(state.iterations()) / double(bytes);
}
BENCHMARK(BM_ComposeLogReply)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// The whole reply as its two workers build it: the log read with the system-time line after it, then the
// mail composed. Linear when ns_per_log_byte stays about the same from 10 MB to 100 MB.
static void BM_BuildLogReply(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sorvik.log"));
    const qint64 bytes = state.range(0) * 1024 * 1024;
    writeLog(path, bytes);
    const QString suffix = QStringLiteral("\r\nSüsteemi aeg: 12:00:00 ja kuupäev: 21.12.2026");
    QElapsedTimer timer;
    qint64 ns = 0;
    for (auto _ : state) {
        timer.start();
        std::optional<QString> text = awaited(readLogTextInBackground(path, suffix));
        const OutgoingMail mail{QStringLiteral("boss@example.ee"), QStringLiteral("Sorviku logi"), std::move(*text)};
        benchmark::DoNotOptimize(composeMail(mail, QStringLiteral("sorvik@example.ee")).size());
        ns += timer.nsecsElapsed();
    }
    state.counters["ns_per_log_byte"] = double(ns) / double(state.iterations()) / double(bytes);
}
BENCHMARK(BM_BuildLogReply)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

SORVIK_BENCHMARK_MAIN(QCoreApplication)
