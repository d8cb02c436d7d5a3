// The floor for the relay clock: one frame every 10 ms on a tty, with nothing but what the program
// itself asks of the kernel per frame (traced with strace on a pty under libsorvik_ptylines.so):
// 24 TIOCMBIS/TIOCMBIC, output 8 first (DTR to the bit, RTS up, RTS down), the latch "a", then
// TIOCOUTQ and, with the queue empty, TIOCSERGETLSR. The port is opened and set up once, as
// SerialModemLines does, and stays open.
//
// With "lean" it makes the calls the program makes since DTR moves only where a bit changes and a
// refused TIOCSERGETLSR is not asked again: 16 line changes plus one per change of DTR, the latch and
// TIOCOUTQ.
//
//     bare_frames TTY [frame byte, bit n-1 = output n; default 0] [lean]
//
// Ends on SIGTERM or SIGINT. Meant to run beside the program under the same shim, so both pay the same
// for their line changes.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { TickNs = 10 * 1000 * 1000, LatchDrainNs = TickNs, DrainStepNs = 250 * 1000 };

static volatile sig_atomic_t stopping;
static int lean;
static int lsrRefused;

static void onSignal(int signal)
{
    (void)signal;
    stopping = 1;
}

static int setLine(int fd, int line, int on) { return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); }

// The same test as SerialModemLines::kernelQueueEmpty().
static int drained(int fd)
{
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        return 0;
    if (lsrRefused)
        return 1;
    unsigned int lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) == 0)
        return (lsr & TIOCSER_TEMT) != 0;
    lsrRefused = lean && (errno == ENOTTY || errno == EINVAL);
    return 1;
}

static long long nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// As RelayDriver::previousLatchGone(): the lines stay still until the last latch has left, at most a tick.
static int previousLatchGone(int fd, long long latchedAt)
{
    for (;;) {
        if (drained(fd))
            return 1;
        const long long left = latchedAt + LatchDrainNs - nowNs();
        if (left <= 0)
            return 0;
        const struct timespec step = {0, left < DrainStepNs ? left : DrainStepNs};
        nanosleep(&step, NULL);
    }
}

static int openPort(const char* path)
{
    // what QSerialPort::open(WriteOnly) and the 9600 8N1 set-up leave behind
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct termios tio;
    if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0 || setLine(fd, TIOCM_DTR, 0) != 0 || setLine(fd, TIOCM_RTS, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4 || (argc == 4 && strcmp(argv[3], "lean") != 0)) {
        fprintf(stderr, "usage: %s TTY [frame byte] [lean]\n", argv[0]);
        return 2;
    }
    const unsigned frame = argc >= 3 ? (unsigned)strtoul(argv[2], NULL, 0) & 0xffu : 0u;
    lean = argc == 4;
    const int fd = openPort(argv[1]);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct sigaction action = {0};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    int latchPending = 0;
    long long latchedAt = 0;
    int dtr = 0; // openPort() lowered it
    while (!stopping) {
        next.tv_nsec += TickNs;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
            continue;
        if (latchPending) {
            latchPending = 0;
            if (!previousLatchGone(fd, latchedAt)) {
                tcflush(fd, TCOFLUSH);
                continue;
            }
        }
        int ok = 1;
        for (int bit = 7; bit >= 0 && ok; --bit) {
            const int level = (frame >> bit) & 1u;
            if (!lean || level != dtr)
                ok = setLine(fd, TIOCM_DTR, level) == 0;
            dtr = level;
            ok = ok && setLine(fd, TIOCM_RTS, 1) == 0 && setLine(fd, TIOCM_RTS, 0) == 0;
        }
        if (!ok || write(fd, "a", 1) != 1) {
            perror("frame");
            close(fd);
            return 1;
        }
        if (!drained(fd)) {
            latchPending = 1;
            latchedAt = nowNs();
        }
    }
    // as SerialModemLines::close(): the last latch gets its chance to leave before the close
    previousLatchGone(fd, nowNs() + 2 * TickNs - LatchDrainNs);
    close(fd);
    return 0;
}
