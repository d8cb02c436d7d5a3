// The 10 ms clock while the shell's socket is flooded: N clients that connect and never write, each
// replaced as soon as it is in, and one client asking 64 statuses again and again. The counter
// largest_gap_ms is the largest gap between two ticks over the run.
#include "BenchSupport.h"
#include "BoxSimulator.h"
#include "RemoteControl.h"
#include "SingleInstance.h"
#include "WallClockProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

int connectTo(const sockaddr_un& address, bool blocking)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Keeps `clients` connections open, closing the oldest and opening a new one without pause.
void flood(const sockaddr_un& address, int clients, const std::atomic<bool>& stop, std::atomic<long>& connects)
{
    std::vector<int> fds(size_t(clients), -1);
    size_t next = 0;
    while (!stop && clients > 0) {
        if (fds[next] >= 0)
            ::close(fds[next]);
        fds[next] = connectTo(address, false);
        if (fds[next] < 0)
            ::usleep(1000); // the backlog is full
        else
            ++connects;
        next = (next + 1) % fds.size();
    }
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

// One request of the most commands allowed, asked again as soon as its answer is in.
void ask(const sockaddr_un& address, const std::atomic<bool>& stop, std::atomic<long>& answers, std::atomic<bool>& done)
{
    const QByteArray request =
        encodeRequest(QList<RemoteCommand>(ControlLimits::maxCommands, {RemoteCommand::Kind::Status, 0}));
    char buffer[65536];
    while (!stop) {
        const int fd = connectTo(address, true);
        if (fd < 0) {
            ::usleep(1000);
            continue;
        }
        if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
            QByteArray reply;
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, n);
            if (reply.endsWith('\n') && decodeReply(reply) && decodeReply(reply)->exitCode == 0)
                ++answers;
        }
        ::close(fd);
    }
    done = true;
}

} // namespace

static void BM_TickGapsWhileFlooded(benchmark::State& state)
{
    const int clients = int(state.range(0));
    raiseFileLimit();
    QTemporaryDir dir;
    WallClockProgram<BoxSimulator> s;
    s.program.startUp();
    RemoteControl control(s.program, {});
    SingleInstance instance(dir.path());
    if (instance.claim() != SingleInstance::Claim::Ours ||
        !instance.listen([&control](const QList<RemoteCommand>& commands) { return control.execute(commands); })) {
        state.SkipWithError("the socket did not listen");
        return;
    }
    const sockaddr_un address = addressOf(instance.socketPath());
    std::atomic<bool> stop{false};
    std::atomic<long> connects{0}, answers{0};
    std::atomic<bool> asked{false};
    std::thread flooder(flood, std::cref(address), clients, std::cref(stop), std::ref(connects));
    std::thread asker(ask, std::cref(address), std::cref(stop), std::ref(answers), std::ref(asked));
    qint64 largest = 0;
    double seconds = 0;
    for (auto _ : state) {
        s.ticks.watch();
        QElapsedTimer run;
        run.start();
        // a loop of its own, as the program's: sockets closed in it are deleted in it
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        largest = std::max(largest, s.ticks.largestMs);
        seconds += double(run.elapsed()) / 1000;
    }
    // the asker may wait for an answer that only the event loop gives
    stop = true;
    flooder.join();
    QElapsedTimer ending;
    ending.start();
    while (ending.elapsed() < 12000 && !asked)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    asker.join();
    state.counters["largest_gap_ms"] = double(largest);
    state.counters["connects_per_s"] = double(connects) / seconds;
    state.counters["answers_per_s"] = double(answers) / seconds;
}
BENCHMARK(BM_TickGapsWhileFlooded)->Arg(0)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

SORVIK_BENCHMARK_MAIN(QCoreApplication)
