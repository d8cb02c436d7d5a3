// The web server on loopback with the real program behind it: the real clock, the real QSettings store
// in a temporary folder and SerialModemLines on a pseudo-terminal (with the modem lines of PtyLines),
// whose master side times the latch characters.
//
//   bench_web latency [requests=500]   request in → the frame with the change out: median and p99
//   bench_web load [seconds=60] [clients=100] [rate=200] [switch-every=10]
//                                      event-stream clients connected and requests per second (every
//                                      tenth a switch; 0: none): the largest gap between two ticks, the memory
//                                      per connected client (the clients run in a child process)
//   bench_web login [logins=50]
//
// The store is in /var/tmp unless SORVIK_BENCH_STORE_DIR names another folder.        the CPU time of one login, and of
// a request with a known Basic header
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "PasswordHash.h"
#include "PortMap.h"
#include "Program.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "QSettingsStore.h"
#include "SerialModemLines.h"
#include "StoreKeys.h"
#include "SystemClock.h"
#include "TickGaps.h"
#include "WebServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
const char* const Password = "salasõna";

long rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double processCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The latch characters as the box receives them, with the time of each.
struct Receiver {
    PseudoTerminal& pty;
    std::atomic<bool> stop{false};
    std::atomic<long long> latches{0};
    std::atomic<long long> lastLatchNs{0};
    std::thread thread;

    explicit Receiver(PseudoTerminal& p) : pty(p)
    {
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{pty.master(), POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                    continue;
                char buffer[256];
                const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
                const auto now = Steady::now().time_since_epoch().count();
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[i] == 'a') {
                        lastLatchNs = now;
                        ++latches;
                    }
            }
        });
    }
    ~Receiver()
    {
        stop = true;
        thread.join();
    }
};

std::string basicHeader() { return "Basic " + QByteArray(QByteArray("bench:") + Password).toBase64().toStdString(); }

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The clients of the load run, in a process of their own so that their threads and buffers do not
// count as the server's memory. Commands come on `in`, one byte each; counts go back on `out`.
[[noreturn]] void clientProcess(int in, int out, int port, int clients, int rate, int switchEvery)
{
    std::atomic<bool> stop{false};
    std::atomic<long long> streamBytes{0}, requests{0}, failures{0};
    std::vector<std::thread> streams;
    std::vector<std::thread> askers;
    char command = 0;
    while (::read(in, &command, 1) == 1) {
        if (command == 'c') {
            for (int i = 0; i < clients; ++i)
                streams.emplace_back([&] {
                    httplib::Client c("127.0.0.1", port);
                    c.set_read_timeout(120, 0);
                    c.Get("/api/v1/events", {{"Authorization", basicHeader()}}, [&](const char*, size_t size) {
                        streamBytes += static_cast<long long>(size);
                        return !stop.load();
                    });
                });
        } else if (command == 'r') {
            constexpr int threads = 4;
            for (int t = 0; t < threads; ++t)
                askers.emplace_back([&, t] {
                    httplib::Client c("127.0.0.1", port);
                    c.set_keep_alive(true);
                    c.set_tcp_nodelay(true);
                    const httplib::Headers h{{"Authorization", basicHeader()}};
                    const auto interval = std::chrono::microseconds(1000000LL * threads / rate);
                    auto next = Steady::now();
                    for (long i = 0; !stop; ++i) {
                        next += interval;
                        std::this_thread::sleep_until(next);
                        httplib::Result res =
                            switchEvery > 0 && i % switchEvery == 0
                                ? c.Post(("/api/v1/outputs/" + std::to_string(1 + (t + i) % 8)).c_str(), h,
                                         i % 20 == 0 ? R"({"on": true})" : R"({"on": false})", "application/json")
                                : c.Get("/api/v1/outputs", h);
                        if (res && res->status == 200)
                            ++requests;
                        else
                            ++failures;
                    }
                });
        } else if (command == 'q') {
            break;
        }
    }
    stop = true;
    // the streams end when their next bytes come; the server's end closes them
    const long long counts[3] = {requests.load(), failures.load(), streamBytes.load()};
    ::write(out, counts, sizeof counts);
    ::_exit(0);
}

struct Bench {
    PseudoTerminal pty;
    // SORVIK_BENCH_STORE_DIR=/dev/shm shows what the store's fsync costs the clock
    QTemporaryDir dir{qEnvironmentVariable("SORVIK_BENCH_STORE_DIR", QStringLiteral("/var/tmp")) +
                      QStringLiteral("/sorvik-bench-XXXXXX")};
    QSettingsStore store{dir.filePath(QStringLiteral("Sorvik.conf"))};
    int port = freePort();
    SystemClock wallClock;
    TickGaps ticks{wallClock};
    PortMap ports{store};
    SerialModemLines lines{ports};
    DisplayRecorder display;
    FakePrompts prompts;
    std::unique_ptr<Program> program;
    std::unique_ptr<WebServer> server;

    Bench()
    {
        store.write(Sections::Ports, QStringLiteral("Com1"), pty.slavePath());
        store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
        store.write(Sections::Web, WebKeys::Enabled, QStringLiteral("1"));
        store.write(Sections::Web, WebKeys::Port, QString::number(port));
        store.write(Sections::Web, WebKeys::PasswordHash, PasswordHash::make(Password));
        store.flush();
        program = std::make_unique<Program>(store, lines, display, prompts, ticks);
        server = std::make_unique<WebServer>(*program, store, ticks, dir.filePath(QStringLiteral("sorvik.log")));
        program->startUp();
        server->reload();
    }
    ~Bench()
    {
        server->stop();
        program->unload();
    }
};

// Runs the event loop until done() or the limit.
template <class F> void spin(F done, int limitMs)
{
    const auto end = Steady::now() + std::chrono::milliseconds(limitMs);
    // the 10 ms clock wakes the loop at least that often
    while (!done() && Steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int latency(int count)
{
    Bench b;
    Receiver receiver(b.pty);
    std::vector<double> frameMs, answerMs;
    std::atomic<bool> done{false};
    std::thread client([&] {
        httplib::Client c("127.0.0.1", b.port);
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true); // as browsers send
        const httplib::Headers h{{"Authorization", basicHeader()}};
        c.Get("/api/v1/outputs", h); // the header verified once
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < count; ++i) {
            const long long before = receiver.latches;
            const auto t0 = Steady::now();
            const auto res =
                c.Post("/api/v1/outputs/3", h, i % 2 == 0 ? R"({"on": true})" : R"({"on": false})", "application/json");
            const auto t1 = Steady::now();
            while (receiver.latches == before && Steady::now() - t0 < std::chrono::seconds(2))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!res || res->status != 200 || receiver.latches == before)
                continue;
            frameMs.push_back(double(receiver.lastLatchNs - t0.time_since_epoch().count()) / 1e6);
            answerMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            // at a human's pace, and never in step with the 10 ms clock
            std::this_thread::sleep_for(std::chrono::microseconds(20000 + 1373 * (i % 7)));
        }
        done = true;
    });
    b.ticks.watch();
    spin([&] { return done.load(); }, 600000);
    client.join();
    std::printf("latency requests=%zu frame_median_ms=%.2f frame_p99_ms=%.2f frame_max_ms=%.2f "
                "answer_median_ms=%.2f answer_p99_ms=%.2f largest_tick_gap_ms=%lld\n",
                frameMs.size(), percentile(frameMs, 0.5), percentile(frameMs, 0.99), percentile(frameMs, 1.0),
                percentile(answerMs, 0.5), percentile(answerMs, 0.99), b.ticks.largestMs);
    return frameMs.size() == size_t(count) ? 0 : 1;
}

int load(int seconds, int clients, int rate, int switchEvery)
{
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        return 1;
    // the port is chosen before any thread exists, and the child forks with none
    const int port = freePort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        clientProcess(toChild[0], fromChild[1], port, clients, rate, switchEvery);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    Bench b;
    b.store.write(Sections::Web, WebKeys::Port, QString::number(port));
    b.server->reload();
    Receiver receiver(b.pty);
    spin([] { return false; }, 1000);
    const long before = rssKb();
    ::write(toChild[1], "c", 1);
    spin([&] { return b.server->eventClients() == size_t(clients); }, 30000);
    spin([] { return false; }, 2000);
    const long connected = rssKb();
    const size_t streams = b.server->eventClients();
    ::write(toChild[1], "r", 1);
    spin([] { return false; }, 1000);
    b.ticks.watch();
    const double cpu0 = processCpuSeconds();
    spin([] { return false; }, seconds * 1000);
    const qint64 largest = b.ticks.largestMs;
    const double cpu = processCpuSeconds() - cpu0;
    const long after = rssKb();
    ::write(toChild[1], "q", 1);
    long long counts[3] = {0, 0, 0};
    // the child reports once its askers see the stop; the loop runs meanwhile
    std::thread reader([&] { ::read(fromChild[0], counts, sizeof counts); });
    spin([] { return false; }, 500);
    b.server->stop();
    reader.join();
    ::waitpid(child, nullptr, 0);
    std::printf("load seconds=%d clients=%zu rate=%d requests_ok=%lld requests_failed=%lld stream_kb=%lld "
                "largest_tick_gap_ms=%lld rss_before_kb=%ld rss_connected_kb=%ld rss_end_kb=%ld "
                "kb_per_client=%.1f cpu_core_pct=%.1f\n",
                seconds, streams, rate, counts[0], counts[1], counts[2] / 1024, largest, before, connected, after,
                streams ? double(connected - before) / double(streams) : 0.0, 100.0 * cpu / seconds);
    return 0;
}

int login(int count)
{
    Bench b;
    double loginCpu = 0, basicCpu = 0;
    std::atomic<bool> done{false};
    std::thread client([&] {
        httplib::Client c("127.0.0.1", b.port);
        c.set_keep_alive(true);
        c.set_tcp_nodelay(true); // as browsers send
        const std::string body = std::string(R"({"password": ")") + Password + "\"}";
        const double t0 = processCpuSeconds();
        for (int i = 0; i < count; ++i)
            c.Post("/api/v1/login", body, "application/json");
        loginCpu = (processCpuSeconds() - t0) / count;
        const httplib::Headers h{{"Authorization", basicHeader()}};
        c.Get("/api/v1/outputs", h);
        const double t1 = processCpuSeconds();
        for (int i = 0; i < count; ++i)
            c.Get("/api/v1/outputs", h);
        basicCpu = (processCpuSeconds() - t1) / count;
        done = true;
    });
    spin([&] { return done.load(); }, 600000);
    client.join();
    std::printf("login logins=%d login_cpu_ms=%.2f cached_basic_request_cpu_ms=%.3f iterations=%d\n", count,
                1000 * loginCpu, 1000 * basicCpu, PasswordHash::Iterations);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "latency";
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "load") {
        // forked before the application object and its threads
        const int seconds = arg(2, 60), clients = arg(3, 100), rate = arg(4, 200), switchEvery = arg(5, 10);
        QCoreApplication app(argc, argv);
        ptyLinesRecord(0);
        return load(seconds, clients, rate, switchEvery);
    }
    QCoreApplication app(argc, argv);
    ptyLinesRecord(0);
    if (mode == "login")
        return login(arg(2, 50));
    return latency(arg(2, 500));
}
