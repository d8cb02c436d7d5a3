// What Qt's event loop alone costs: the bare loop's frame (24 modem-line changes output 8 first, the
// latch "a", the drain check) from a 10 ms precise QTimer in a QCoreApplication, and nothing else. It
// stands between bare_frames and sorvikd in bench/measure_service.py.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static bool setLine(int fd, int line, bool on) { return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0; }

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_frames TTY [frame byte]\n");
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
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [fd, frame] {
        bool ok = true;
        for (int bit = 7; bit >= 0 && ok; --bit)
            ok = setLine(fd, TIOCM_DTR, (frame >> bit) & 1u) && setLine(fd, TIOCM_RTS, true) &&
                 setLine(fd, TIOCM_RTS, false);
        if (!ok || ::write(fd, "a", 1) != 1)
            return;
        int queued = 0;
        unsigned int lsr = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0)
            ::ioctl(fd, TIOCSERGETLSR, &lsr);
    });
    tick.start();
    return app.exec();
}
