// A poll of 500 unread messages against local dovecot, and one of 200 whose server answers every
// request 300 ms late, with the clock's largest tick gap meanwhile. The same polls with the store in a real
// file (every command's result synced before the next step), and mailboxes of many small or large messages.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "EventLog.h"
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "ImapSmtpClient.h"
#include "MailControl.h"
#include "MailFixture.h"
#include "MailServers.h"
#include "MemoryStore.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "SystemClock.h"
#include "TcpProxy.h"
#include "TickGaps.h"
#include "WallClockProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

struct TemporaryFolder {
    QTemporaryDir folder;
};

// The store as the programs have it: an INI file, here in a temporary folder on the machine's disk.
class FileStore : private TemporaryFolder, public QSettingsStore {
public:
    FileStore() : QSettingsStore(folder.filePath(QStringLiteral("Sorvik.conf"))) {}
};

template <class Store> struct Setup : WallClockProgram<BoxSimulator, Store> {
    using WallClockProgram<BoxSimulator, Store>::store;
    using WallClockProgram<BoxSimulator, Store>::program;
    using WallClockProgram<BoxSimulator, Store>::clock;
    using WallClockProgram<BoxSimulator, Store>::ticks;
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
        store.write("Seaded", "PrefAdrText", "boss@example.ee");
        store.write("Seaded", "Järjestikport", "1");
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

QByteArray message(int n, qsizetype bodyBytes = 0)
{
    QByteArray mail =
        QStringLiteral("From: boss@example.ee\r\nTo: sorvik@example.ee\r\nSubject: %1\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\nTere!\r\n[KOORMUS_%2_SISSE_KOHE]\r\n")
            .arg(n)
            .arg(n % 8 + 1)
            .toUtf8();
    // text without brackets up to the size, in lines of 76
    QByteArray line(74, 'a');
    line += "\r\n";
    while (mail.size() + line.size() <= bodyBytes)
        mail += line;
    return mail;
}

// A poll of count unread messages of about bodyBytes each, with the largest tick gap meanwhile.
template <class Store> void pollMany(benchmark::State& state, int count, qsizetype bodyBytes)
{
    Dovecot dovecot;
    SmtpSink sink;
    if (!dovecot.start() || !sink.start()) {
        state.SkipWithError("mail servers did not start");
        return;
    }
    Setup<Store> s(dovecot.imapPort, sink.port);
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < count; ++n)
            dovecot.deliver(message(n, bodyBytes));
        // the server's own writes are on disk first: a local server's flush is not the poll's
        ::sync();
        s.ticks.restart();
        state.ResumeTiming();
        s.poll();
    }
    state.counters["largest_tick_gap_ms"] = double(s.ticks.largestMs);
    state.counters["left_in_inbox"] = double(dovecot.remaining().size());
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
    Setup<MemoryStore> s(dovecot.imapPort, sink.port);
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
    Setup<MemoryStore> s(proxy.port(), sink.port);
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

// The store in a real file: what each command's synced result costs.
static void BM_Poll500UnreadFileStore(benchmark::State& state) { pollMany<FileStore>(state, 500, 0); }
BENCHMARK(BM_Poll500UnreadFileStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Poll1000Small(benchmark::State& state) { pollMany<FileStore>(state, 1000, 1024); }
BENCHMARK(BM_Poll1000Small)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Poll100Large(benchmark::State& state) { pollMany<FileStore>(state, 100, 1024 * 1024); }
BENCHMARK(BM_Poll100Large)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan of one body of a megabyte of text with a command at its end, on the fake mailbox: the cost per
// megabyte that a poll of large mail pays on the UI thread.
static void BM_ScanBodyMB(benchmark::State& state)
{
    MailFixture f;
    QString body;
    const QString line =
        QStringLiteral("Tere, see on pikk kiri ilma sulgudeta, rida reale järgneb. ") + QLatin1String("\r\n");
    while (body.size() < 1024 * 1024)
        body += line;
    body += QStringLiteral("[KOORMUS_1_SISSE_KOHE]");
    for (auto _ : state) {
        f.mail.texts().MailBody = body;
        runTask(f.mail.ExecuteMailCommands());
    }
    state.SetBytesProcessed(state.iterations() * body.size() * 2);
}
BENCHMARK(BM_ScanBodyMB)->Unit(benchmark::kMillisecond);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
