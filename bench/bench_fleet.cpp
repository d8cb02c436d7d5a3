// N sorvikd processes on one mosquitto, as real processes on ptys with the shim, each with its own store
// and box model (tests/support/SorvikdFleet.h), and a client of the test's own in Home Assistant's place.
//
// BM_Fleet/N, one iteration each:
//   discovered_ms     start of all N processes → the last of the 9N discovery configs, 8N states and N
//                     "online" arrived at a client subscribed beforehand
//   latency_median_ms, latency_p99_ms
//                     a command's publish → the box model shows the relay changed on the wire: ON/OFF on
//                     output 1, one command outstanding at a time, round robin over the instances
//   restart_ms        the broker listening again after a restart (it forgets what it retained) → a client
//                     that connected at once holds every state, config and "online" retained again
//   cpu_pct_mean/max  share of one core per instance over an idle window, connected
//   rss_mb_mean/max   resident memory per instance after the window; pss_mb_mean with the shared pages
//                     split among the processes that share them
//   broker_cpu_pct    the broker's share of one core over the same window
//   broker_cpu_pct_commands, broker_us_per_command
//                     the broker's share during the commands, and its CPU time per command (the command
//                     in, the state and control out, to the program and the watching client)
#include "BenchSupport.h"
#include "BrokerWatch.h"
#include "MosquittoBroker.h"
#include "SorvikdFleet.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <numeric>
#include <unistd.h>

namespace {

QString baseTopic(int i) { return QStringLiteral("bench/box%1").arg(i + 1); }

// Time on a CPU of all the process's threads, in seconds: the scheduler's nanosecond sums, since a window
// of a few hundred commands is too short for utime's 10 ms steps.
double cpuSeconds(qint64 pid)
{
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + task + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// A /proc/PID file's "Name:   N kB" line, in MB.
double memoryMb(qint64 pid, const char* file, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The broker this process started.
qint64 brokerPid()
{
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (line.contains("(mosquitto)") && QString::fromLatin1(fields.value(1)) == self)
            return entry.toLongLong();
    }
    return 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Every topic the fleet should hold retained, for N instances: each instance's status and eight states,
// and the discovery configs, counted apart since their topics are the program's to name.
struct Holding {
    int configs = 0;
    int online = 0;
    int states = 0;
    bool complete(int count) const { return configs == 9 * count && online == count && states == 8 * count; }
};

Holding holding(const QHash<QString, QByteArray>& retained, int count)
{
    Holding h;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
        if (it.key().startsWith("homeassistant/") && it.key().endsWith("/config"))
            ++h.configs;
        for (int i = 0; i < count; ++i) {
            if (it.key() == baseTopic(i) + "/status" && it.value() == "online")
                ++h.online;
            if (it.key().startsWith(baseTopic(i) + "/output/") && it.key().endsWith("/state"))
                ++h.states;
        }
    }
    return h;
}

// When the messages, taken in the order they came, first made the fleet's holding complete; -1 never.
qint64 completedAt(const QList<BrokerWatch::Message>& messages, int count)
{
    QHash<QString, QByteArray> retained;
    for (const BrokerWatch::Message& m : messages) {
        if (!m.retained)
            continue;
        if (m.payload.isEmpty())
            retained.remove(m.topic);
        else
            retained.insert(m.topic, m.payload);
        if (holding(retained, count).complete(count))
            return m.atMs;
    }
    return -1;
}

void drainAll(SorvikdFleet& fleet)
{
    for (int i = 0; i < fleet.size(); ++i)
        fleet[i].replayWire();
}

// Waits while keeping every pty drained, so that no program's frames back up.
template <class Ready> bool waitDraining(SorvikdFleet& fleet, Ready ready, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        drainAll(fleet);
        QTest::qWait(5);
    }
    return true;
}

void BM_Fleet(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        MosquittoBroker broker;
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start");
            return;
        }
        SorvikdFleet fleet(count, SORVIKD_EXE, SORVIK_PTYLINES);
        fleet.storeAll("MQTT/Enabled", 1);
        fleet.storeAll("MQTT/Host", "127.0.0.1");
        fleet.storeAll("MQTT/Port", broker.port);
        fleet.storeAll("MQTT/User", broker.user);
        fleet.storeEach("MQTT/BaseTopic", [](int i) { return baseTopic(i); });
        fleet.storeEach("MQTT/ClientId", [](int i) { return QStringLiteral("bench-box%1").arg(i + 1); });
        for (int i = 0; i < count; ++i)
            fleet[i].credential("sorvik-mqtt-password", broker.password.toUtf8());
        BrokerWatch home("bench-home", broker.user, broker.password.toUtf8());
        home.subscribe("#");
        if (!home.connectTo("127.0.0.1", broker.port)) {
            state.SkipWithError("the watching client did not connect");
            return;
        }

        // start → everything discovered
        const qint64 startedAt = home.elapsedMs();
        if (!fleet.startAll(60000)) {
            state.SkipWithError("an instance did not start");
            return;
        }
        if (!waitDraining(
                fleet, [&] { return holding(home.retained(), count).complete(count); }, 60000)) {
            const Holding h = holding(home.retained(), count);
            state.SkipWithError(qPrintable(QStringLiteral("discovery incomplete: %1 configs, %2 online, %3 states")
                                               .arg(h.configs)
                                               .arg(h.online)
                                               .arg(h.states)));
            return;
        }
        state.counters["discovered_ms"] = double(completedAt(home.messages(), count) - startedAt);

        // idle window: CPU and memory per instance, and the broker's
        const qint64 brokerProcess = brokerPid();
        const QList<qint64> pids = fleet.pids();
        std::vector<double> before;
        for (qint64 pid : pids)
            before.push_back(cpuSeconds(pid));
        const double brokerBefore = cpuSeconds(brokerProcess);
        QElapsedTimer window;
        window.start();
        waitDraining(
            fleet, [&] { return window.elapsed() >= 10000; }, 20000);
        const double seconds = double(window.elapsed()) / 1000.0;
        std::vector<double> cpu, rss, pss;
        for (int i = 0; i < count; ++i) {
            cpu.push_back(100.0 * (cpuSeconds(pids[i]) - before[size_t(i)]) / seconds);
            rss.push_back(memoryMb(pids[i], "status", "VmRSS:"));
            pss.push_back(memoryMb(pids[i], "smaps_rollup", "Pss:"));
        }
        state.counters["cpu_pct_mean"] = std::accumulate(cpu.begin(), cpu.end(), 0.0) / count;
        state.counters["cpu_pct_max"] = *std::max_element(cpu.begin(), cpu.end());
        state.counters["rss_mb_mean"] = std::accumulate(rss.begin(), rss.end(), 0.0) / count;
        state.counters["rss_mb_max"] = *std::max_element(rss.begin(), rss.end());
        state.counters["pss_mb_mean"] = std::accumulate(pss.begin(), pss.end(), 0.0) / count;
        state.counters["broker_cpu_pct"] = 100.0 * (cpuSeconds(brokerProcess) - brokerBefore) / seconds;

        // publish → frame
        const int perInstance = std::max(4, 200 / count);
        std::vector<double> latencies;
        const double brokerBeforeCommands = cpuSeconds(brokerProcess);
        QElapsedTimer commands;
        commands.start();
        for (int round = 0; round < perInstance; ++round) {
            const bool on = round % 2 == 0;
            for (int i = 0; i < count; ++i) {
                const std::uint8_t want = on ? 1 : 0;
                QElapsedTimer latency;
                latency.start();
                home.publish(baseTopic(i) + "/output/1/set", on ? "ON" : "OFF");
                while ((fleet[i].replayWire(), fleet[i].box().relays() != want) && latency.elapsed() < 5000)
                    QThread::usleep(200);
                if (fleet[i].box().relays() != want) {
                    state.SkipWithError(qPrintable(QStringLiteral("box %1 did not switch").arg(i + 1)));
                    return;
                }
                latencies.push_back(double(latency.nsecsElapsed()) / 1e6);
                if (i % 8 == 0)
                    drainAll(fleet);
            }
        }
        state.counters["latency_median_ms"] = percentile(latencies, 0.5);
        state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
        state.counters["latency_samples"] = double(latencies.size());
        state.counters["broker_cpu_pct_commands"] =
            100.0 * (cpuSeconds(brokerProcess) - brokerBeforeCommands) / (double(commands.elapsed()) / 1000.0);
        state.counters["broker_us_per_command"] =
            1e6 * (cpuSeconds(brokerProcess) - brokerBeforeCommands) / double(latencies.size());

        // broker restart → everything retained again
        broker.stop();
        if (!broker.start()) {
            state.SkipWithError("mosquitto did not start again");
            return;
        }
        BrokerWatch fresh("bench-fresh", broker.user, broker.password.toUtf8());
        fresh.subscribe("#");
        const qint64 listeningAt = fresh.elapsedMs();
        if (!fresh.connectTo("127.0.0.1", broker.port) ||
            !waitDraining(
                fleet, [&] { return holding(fresh.retained(), count).complete(count); }, 120000)) {
            const Holding h = holding(fresh.retained(), count);
            QStringList missing;
            for (int i = 0; i < count; ++i)
                if (fresh.retained().value(baseTopic(i) + "/status") != "online")
                    missing << QString::number(i + 1) + (fleet[i].isRunning() ? "" : " (ended)");
            state.SkipWithError(qPrintable(QStringLiteral("after the restart: %1 configs, %2 online, %3 states; "
                                                          "not online: %4")
                                               .arg(h.configs)
                                               .arg(h.online)
                                               .arg(h.states)
                                               .arg(missing.join(", "))));
            return;
        }
        state.counters["restart_ms"] = double(completedAt(fresh.messages(), count) - listeningAt);
        fleet.stopAll();
    }
}
BENCHMARK(BM_Fleet)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

SORVIK_BENCHMARK_MAIN(QCoreApplication)
