// The MQTT link on the real program: mosquitto on loopback, the system clock, the real QSettings store
// in a temporary folder, and the frames on a pseudo-terminal with the modem lines of PtyLines, whose
// wire is played into a box model on a thread of its own.
//
//   bench_mqtt latency [commands=200]
//     the time from a command's publish (another client, "ON"/"OFF" to output 1 in turn) to the frame
//     that switches relay K1: median, 99th percentile and largest.
//   bench_mqtt gaps [seconds=20]
//     the largest gap between two ticks of the 10 ms clock, for the same seconds each: MQTT off, the
//     broker down (nothing listens), the broker refusing the password, a listener that accepts and never
//     answers, a working link, and off again.
#include "DisplayRecorder.h"
#include "EventLog.h"
#include "FakeCredentials.h"
#include "FakePrompts.h"
#include "MosquittoBroker.h"
#include "MqttLink.h"
#include "MqttProbe.h"
#include "PortMap.h"
#include "Program.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "QSettingsStore.h"
#include "SerialModemLines.h"
#include "StoreKeys.h"
#include "SystemClock.h"
#include "TickGaps.h"
#include "WireBox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The box at the pty's far end: the master side drained, the wire's record played into the model, and
// the moment relay K1 last changed.
struct FarEnd {
    PseudoTerminal& pty;
    BoxSimulator box;
    std::atomic<bool> stop{false};
    std::atomic<bool> k1{false};
    std::atomic<long long> k1ChangedUs{0};
    std::thread drain;
    std::thread wire;

    explicit FarEnd(PseudoTerminal& p) : pty(p)
    {
        box.setBoxPort(1);
        box.setPortNumber(1);
        drain = std::thread([this] {
            while (!stop) {
                pollfd fd{pty.master(), POLLIN, 0};
                if (::poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN)) {
                    char buffer[256];
                    if (::read(pty.master(), buffer, sizeof buffer) < 0)
                        continue;
                }
            }
        });
        wire = std::thread([this] {
            PtyLineEvent events[512];
            while (!stop) {
                const size_t n = ptyLinesTake(events, 512);
                for (size_t i = 0; i < n; ++i) {
                    playOnBox(box, events[i]);
                    if (box.relay(1) != k1) {
                        k1 = box.relay(1);
                        k1ChangedUs = nowUs();
                    }
                }
                if (n == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~FarEnd()
    {
        stop = true;
        drain.join();
        wire.join();
    }
    static long long nowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
    }
};

// A TCP listener that accepts and never answers, on a thread of its own so that its accepts cost the
// measured thread nothing.
struct SilentPeer {
    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<int> held;
    std::thread thread;

    SilentPeer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 16);
        socklen_t size = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd fd{listener, POLLIN, 0};
                if (::poll(&fd, 1, 50) > 0) {
                    const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (s >= 0) {
                        held.push_back(s);
                        ++accepted;
                    }
                }
            }
        });
    }
    ~SilentPeer()
    {
        stop = true;
        thread.join();
        for (int s : held)
            ::close(s);
        ::close(listener);
    }
};

// Runs the event loop until the condition holds or the time is up; true when it held.
bool runUntil(const std::function<bool()>& condition, int ms)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    if (!condition())
        loop.exec();
    return condition();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program as sorvikd runs it, with the link.
struct Rig {
    PseudoTerminal pty;
    QTemporaryDir dir{QStringLiteral("/var/tmp/sorvik-bench-XXXXXX")};
    QSettingsStore store{dir.filePath(QStringLiteral("Sorvik.conf"))};
    SystemClock wallClock;
    TickGaps clock{wallClock};
    PortMap ports{store};
    SerialModemLines lines{ports};
    DisplayRecorder display;
    FakePrompts prompts;
    std::unique_ptr<Program> program;
    std::unique_ptr<EventLog> log;
    FakeCredentials credentials;
    std::unique_ptr<MqttLink> link;
    std::unique_ptr<FarEnd> farEnd;

    Rig()
    {
        store.write(Sections::Ports, QStringLiteral("Com1"), pty.slavePath());
        store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
    }
    void mqtt(bool enabled, quint16 port, const QString& user, const QString& password)
    {
        store.write(Sections::Mqtt, MqttKeys::Enabled, enabled ? QStringLiteral("1") : QStringLiteral("0"));
        store.write(Sections::Mqtt, MqttKeys::Host, QStringLiteral("127.0.0.1"));
        store.write(Sections::Mqtt, MqttKeys::Port, QString::number(port));
        store.write(Sections::Mqtt, MqttKeys::User, user);
        store.write(Sections::Mqtt, MqttKeys::BaseTopic, QStringLiteral("bench/relee"));
        credentials.keyring.insert(QStringLiteral("mqtt:%1@127.0.0.1").arg(user), password);
    }
    void start()
    {
        store.flush();
        farEnd = std::make_unique<FarEnd>(pty);
        program = std::make_unique<Program>(store, lines, display, prompts, clock);
        log = std::make_unique<EventLog>(program->table(), clock, dir.filePath(QStringLiteral("sorvik.log")));
        link = std::make_unique<MqttLink>(*program, store, clock, *log, credentials);
        program->startUp();
        link->apply();
    }
    ~Rig()
    {
        link.reset();
        if (program)
            program->unload();
    }
};

int latency(int commands)
{
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    Rig rig;
    rig.mqtt(true, broker.port, broker.user, broker.password);
    rig.start();
    if (!runUntil([&] { return rig.link->status() == MqttLink::Status::Connected; }, 10000)) {
        std::fprintf(stderr, "the link did not connect: %s\n", qPrintable(rig.link->statusText()));
        return 1;
    }
    MqttProbe ha(QStringLiteral("bench-ha"));
    if (!ha.connect(broker.port, broker.user, broker.password)) {
        std::fprintf(stderr, "the probe did not connect\n");
        return 1;
    }
    runFor(500);
    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < commands; ++i) {
        const bool on = i % 2 == 0;
        const long long sent = FarEnd::nowUs();
        ha.publish(QStringLiteral("bench/relee/output/1/set"), on ? "ON" : "OFF");
        if (!runUntil([&] { return rig.farEnd->k1 == on; }, 2000)) {
            ++lost;
            continue;
        }
        ms.push_back((rig.farEnd->k1ChangedUs - sent) / 1000.0);
        // a little apart, as commands come from a person or an automation
        runFor(30);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::printf("mode=latency commands=%d switched=%zu lost=%d median_ms=%.2f p99_ms=%.2f max_ms=%.2f "
                "min_ms=%.2f\n",
                commands, ms.size(), lost, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(),
                ms.empty() ? 0.0 : ms.front());
    return 0;
}

// One case of the gap run: the largest tick gap over the seconds, and what the link said.
void gapCase(const char* name, int seconds, const std::function<void(Rig&)>& prepare)
{
    Rig rig;
    prepare(rig);
    rig.start();
    runFor(300);
    rig.clock.watch();
    int ticks = 0;
    QObject::connect(rig.program.get(), &Program::ticked, rig.program.get(), [&ticks] { ++ticks; });
    runFor(seconds * 1000);
    std::printf("case=%s seconds=%d ticks_per_s=%.1f largest_tick_gap_ms=%lld link=\"%s\"\n", name, seconds,
                double(ticks) / seconds, rig.clock.largestMs, qPrintable(rig.link->statusText()));
    std::fflush(stdout);
}

int gaps(int seconds)
{
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    gapCase("off", seconds, [](Rig& r) { r.mqtt(false, 1883, QString(), QString()); });
    const quint16 nobody = freePort();
    gapCase("down", seconds, [nobody](Rig& r) { r.mqtt(true, nobody, QStringLiteral("sorvik"), QStringLiteral("x")); });
    gapCase("refused", seconds, [&](Rig& r) { r.mqtt(true, broker.port, broker.user, QStringLiteral("vale")); });
    {
        SilentPeer silent;
        gapCase("silent", seconds, [&](Rig& r) { r.mqtt(true, silent.port, broker.user, broker.password); });
        std::printf("silent_accepted=%d\n", silent.accepted.load());
    }
    gapCase("working", seconds, [&](Rig& r) { r.mqtt(true, broker.port, broker.user, broker.password); });
    // once more at the end, so that a drift of the machine's load shows
    gapCase("off-again", seconds, [](Rig& r) { r.mqtt(false, 1883, QString(), QString()); });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "latency";
    if (std::strcmp(mode, "gaps") == 0)
        return gaps(argc > 2 ? std::atoi(argv[2]) : 20);
    return latency(argc > 2 ? std::atoi(argv[2]) : 200);
}
