// The LOGI reply with a large log: the largest gap of a 10 ms UI-thread timer while the reply reads the
// log and hands it to the mail client (the fake mailbox, so only this side's work is measured); the same
// through the real client to local dovecot and the SMTP sink; and the time composeMail takes for that body.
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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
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

// Runs the reply with the clock ticking before, during and after it; returns the largest tick gap.
template <typename Tick> qint64 replyWithClock(MailControl& mail, Program& program, Tick tick)
{
    qint64 largest = 0;
    QElapsedTimer since;
    program.timer1().setHandler([&] {
        if (since.isValid())
            largest = std::max(largest, since.elapsed());
        since.restart();
        tick();
    });
    auto settle = [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    settle();
    bool done = false;
    auto reply = [&]() -> QCoro::Task<void> {
        co_await mail.SendReply(QStringLiteral("logi"));
        done = true;
    };
    auto task = reply();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle();
    return largest;
}

} // namespace

static void BM_LogReplyRealClientTickGap(benchmark::State& state)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    MemoryStore store;
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    SystemClock clock;
    Program program(store, box, display, prompts, clock);
    QTemporaryDir dir;
    EventLog log(program.table, clock, dir.filePath(QStringLiteral("sorvik.log")));
    FakeCredentials credentials;
    ImapSmtpClient client(store, credentials);
    MailControl mail(program, client, log);
    MailAccount a;
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    a.imapPort = dovecot.imapPort;
    a.smtpPort = sink.port;
    a.imapSecurity = a.smtpSecurity = MailAccount::Plain;
    a.user = QStringLiteral("sorvik");
    a.fromAddress = QStringLiteral("sorvik@example.ee");
    a.save(store);
    credentials.keyring[a.secretKey()] = QStringLiteral("salasona");
    store.set(QStringLiteral("Seaded"), QStringLiteral("PrefAdrText"), QStringLiteral("boss@example.ee"));
    store.set(QStringLiteral("Seaded"), QStringLiteral("Järjestikport"), QStringLiteral("1"));
    writeLog(log.path(), state.range(0) * 1024 * 1024);
    program.startUp();
    bool signedOn = false;
    auto signOn = [&]() -> QCoro::Task<void> {
        co_await client.signOn();
        signedOn = true;
    };
    auto s = signOn();
    while (!signedOn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    qint64 largest = 0;
    for (auto _ : state)
        largest = replyWithClock(mail, program, [&] { program.timer1Tick(); });
    state.counters["largest_tick_gap_ms"] = double(largest);
    state.counters["mails_received"] = double(sink.received().size());
}
BENCHMARK(BM_LogReplyRealClientTickGap)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LogReplyTickGap(benchmark::State& state)
{
    MemoryStore store;
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    SystemClock clock;
    Program program(store, box, display, prompts, clock);
    QTemporaryDir dir;
    EventLog log(program.table, clock, dir.filePath(QStringLiteral("sorvik.log")));
    FakeMailbox mailbox;
    MailControl mail(program, mailbox, log);
    store.set(QStringLiteral("Seaded"), QStringLiteral("PrefAdrText"), QStringLiteral("boss@example.ee"));
    writeLog(log.path(), state.range(0) * 1024 * 1024);
    program.startUp();
    qint64 largest = 0;
    QElapsedTimer since;
    program.timer1().setHandler([&] {
        if (since.isValid())
            largest = std::max(largest, since.elapsed());
        since.restart();
        program.timer1Tick();
    });
    bool signedOn = false;
    auto signOn = [&]() -> QCoro::Task<void> {
        co_await mailbox.signOn();
        signedOn = true;
    };
    auto s = signOn();
    while (!signedOn)
        QCoreApplication::processEvents();
    for (auto _ : state) {
        largest = 0;
        since.invalidate();
        // let the clock tick before and after, so a stall at either end is seen
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        bool done = false;
        auto reply = [&]() -> QCoro::Task<void> {
            co_await mail.SendReply(QStringLiteral("logi"));
            done = true;
        };
        auto task = reply();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        settle.restart();
        while (settle.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    state.counters["largest_tick_gap_ms"] = double(largest);
    state.counters["body_mb"] = mailbox.sent.isEmpty() ? 0.0 : mailbox.sent.last().body.size() / 1048576.0;
}
BENCHMARK(BM_LogReplyTickGap)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Composing the reply mail of a whole log (the mail client does this before its network work).
static void BM_ComposeLogReply(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sorvik.log"));
    writeLog(path, state.range(0) * 1024 * 1024);
    const OutgoingMail mail{QStringLiteral("boss@example.ee"), QStringLiteral("Sorviku logi"), *readLogText(path)};
    for (auto _ : state)
        benchmark::DoNotOptimize(composeMail(mail, QStringLiteral("sorvik@example.ee")).size());
}
BENCHMARK(BM_ComposeLogReply)->Arg(10)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
