// What Qt's event loop alone costs: the bare loop's frame (24 modem-line changes output 8 first, or with
// "lean" 16 and one per change of DTR; the latch "a", the drain check) from a 10 ms precise QTimer in a
// QCoreApplication, and nothing else. It stands between bare_frames and sorvikd in bench/measure_service.py, and its
// first frame, sent before the event loop starts, is start-up's floor for a program without windows.
#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static bool setLine(int fd, int line, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0; }

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_frames TTY [frame byte] [lean]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const unsigned frame = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 0)) : 0u;
    const int fd = ::open(argv[1], O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || !setLine(fd, TIOCM_DTR, false) || !setLine(fd, TIOCM_RTS, false)) {
        std::perror(argv[1]);
        return 1;
    }
    // lean: the calls the program makes (DTR only where a bit changes, TIOCSERGETLSR asked until refused)
    const bool lean = argc > 3 && std::strcmp(argv[3], "lean") == 0;
    bool dtr = false;
    bool lsrRefused = false;
    const auto send = [fd, frame, lean, &dtr, &lsrRefused] {
        bool ok = true;
        for (int bit = 7; bit >= 0 && ok; --bit) {
            const bool level = (frame >> bit) & 1u;
            if (!lean || level != dtr)
                ok = setLine(fd, TIOCM_DTR, level);
            dtr = level;
            ok = ok && setLine(fd, TIOCM_RTS, true) && setLine(fd, TIOCM_RTS, false);
        }
        if (!ok || ::write(fd, "a", 1) != 1)
            return;
        int queued = 0;
        unsigned int lsr = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0 && !lsrRefused && ::ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
            lsrRefused = lean && (errno == ENOTTY || errno == EINVAL);
    };
    // the first frame at once, as the programs send their restored states: start-up is timed to it
    send();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, send);
    tick.start();
    return app.exec();
}
