// Modem lines for pseudo-terminals. A pty refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC, so the real
// serial layer cannot be run on one as it is. This library sits in front of libc's ioctl(), write()
// and close(): on a pty slave it answers the modem-line requests as a UART does, with DTR and RTS
// raised from the moment the device is opened (the Linux tty layer raises them whenever the baud
// rate is not 0) and dropped at close, and it records every line change and every transmitted byte
// in order, so a box model can be driven by what the program really did on the wire.
//
// Linked into tests and benchmarks, or loaded with LD_PRELOAD into the program itself.
#define _GNU_SOURCE
#include "PtyLines.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

enum { MaxFds = 4096, Unknown = 0, NotPty = 1, Pty = 2 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char kind[MaxFds];
static int lines[MaxFds];
static int recording = 1;
static struct PtyLineEvent* events;
static size_t eventCount;
static size_t eventCapacity;

// What a test counts of a frame's system calls: lock-free, since a benchmark's program pays for it too.
static const unsigned long counted[] = {TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCOUTQ, TIOCSERGETLSR};
enum { CountedKinds = sizeof counted / sizeof counted[0] };
static size_t calls[CountedKinds];

static int (*realIoctl)(int, unsigned long, ...);
static ssize_t (*realWrite)(int, const void*, size_t);
static int (*realClose)(int);
// SORVIK_PTYLINES_WIRE names a file that gets every event as a struct PtyLineEvent, for a test that
// watches another process's wire; those events are not kept in memory.
static int wireFd = -1;

static void resolve(void)
{
    if (!realIoctl) {
        // POSIX guarantees that dlsym's object pointer converts to a function pointer
        void* p = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&realIoctl, &p, sizeof p);
        p = dlsym(RTLD_NEXT, "write");
        memcpy(&realWrite, &p, sizeof p);
        p = dlsym(RTLD_NEXT, "close");
        memcpy(&realClose, &p, sizeof p);
    }
}

// A long run under the shim (a benchmark) sets SORVIK_PTYLINES_RECORD=0, or memory grows by every event.
__attribute__((constructor)) static void configure(void)
{
    resolve();
    const char* record = getenv("SORVIK_PTYLINES_RECORD");
    if (record && strcmp(record, "0") == 0)
        recording = 0;
    const char* wire = getenv("SORVIK_PTYLINES_WIRE");
    if (wire && *wire) {
        wireFd = open(wire, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (wireFd >= MaxFds) {
            realClose(wireFd);
            wireFd = -1;
        }
        if (wireFd >= 0)
            kind[wireFd] = NotPty;
    }
}

static void record(int fd, int what, int value)
{
    if (!recording)
        return;
    if (wireFd >= 0) {
        const struct PtyLineEvent e = {fd, what, value};
        if (realWrite(wireFd, &e, sizeof e) != (ssize_t)sizeof e)
            abort(); // a test that reads the wire must never see a torn record
        return;
    }
    if (eventCount == eventCapacity) {
        const size_t capacity = eventCapacity ? eventCapacity * 2 : 1024;
        struct PtyLineEvent* grown = realloc(events, capacity * sizeof *events);
        if (!grown)
            return;
        events = grown;
        eventCapacity = capacity;
    }
    events[eventCount].fd = fd;
    events[eventCount].what = what;
    events[eventCount].value = value;
    ++eventCount;
}

// Unix98 pty slaves have majors 136..143. Called with the lock held.
static int isPtySlave(int fd)
{
    if (fd < 0 || fd >= MaxFds)
        return 0;
    if (kind[fd] == Unknown) {
        struct stat st;
        const int pty =
            fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
        kind[fd] = pty ? Pty : NotPty;
        if (pty) {
            lines[fd] = TIOCM_DTR | TIOCM_RTS;
            record(fd, PtyLineOpen, 0);
        }
    }
    return kind[fd] == Pty;
}

static void setLines(int fd, int wanted)
{
    const int before = lines[fd];
    lines[fd] = wanted & (TIOCM_DTR | TIOCM_RTS);
    if ((before ^ lines[fd]) & TIOCM_DTR)
        record(fd, PtyLineDtr, (lines[fd] & TIOCM_DTR) != 0);
    if ((before ^ lines[fd]) & TIOCM_RTS)
        record(fd, PtyLineRts, (lines[fd] & TIOCM_RTS) != 0);
}

int ioctl(int fd, unsigned long request, ...)
{
    resolve();
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    for (int i = 0; i < CountedKinds; ++i)
        if (counted[i] == request)
            __atomic_fetch_add(&calls[i], 1, __ATOMIC_RELAXED);
    const int modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    const int result = realIoctl(fd, request, arg);
    if (!modem || result == 0 || (errno != ENOTTY && errno != EINVAL))
        return result; // a hung-up pty answers EIO, as a vanished USB adapter does
    pthread_mutex_lock(&lock);
    int handled = isPtySlave(fd);
    if (handled) {
        int* bits = (int*)arg;
        if (request == TIOCMGET)
            *bits = lines[fd] | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        else if (request == TIOCMSET)
            setLines(fd, *bits);
        else if (request == TIOCMBIS)
            setLines(fd, lines[fd] | *bits);
        else
            setLines(fd, lines[fd] & ~*bits);
    }
    pthread_mutex_unlock(&lock);
    if (!handled)
        return result;
    errno = 0;
    return 0;
}

ssize_t write(int fd, const void* data, size_t size)
{
    resolve();
    const ssize_t written = realWrite(fd, data, size);
    if (written > 0 && fd >= 0 && fd < MaxFds && kind[fd] != NotPty) {
        const int saved = errno;
        pthread_mutex_lock(&lock);
        if (isPtySlave(fd))
            for (ssize_t i = 0; i < written; ++i)
                record(fd, PtyLineTx, ((const unsigned char*)data)[i]);
        pthread_mutex_unlock(&lock);
        errno = saved;
    }
    return written;
}

int close(int fd)
{
    resolve();
    if (fd >= 0 && fd < MaxFds) {
        pthread_mutex_lock(&lock);
        if (kind[fd] == Pty)
            record(fd, PtyLineClose, 0);
        kind[fd] = Unknown;
        lines[fd] = 0;
        pthread_mutex_unlock(&lock);
    }
    return realClose(fd);
}

size_t ptyLinesTake(struct PtyLineEvent* out, size_t max)
{
    pthread_mutex_lock(&lock);
    const size_t n = eventCount < max ? eventCount : max;
    memcpy(out, events, n * sizeof *events);
    memmove(events, events + n, (eventCount - n) * sizeof *events);
    eventCount -= n;
    pthread_mutex_unlock(&lock);
    return n;
}

void ptyLinesRecord(int on)
{
    pthread_mutex_lock(&lock);
    recording = on;
    if (!on)
        eventCount = 0;
    pthread_mutex_unlock(&lock);
}

size_t ptyLinesIoctls(unsigned long request)
{
    for (int i = 0; i < CountedKinds; ++i)
        if (counted[i] == request)
            return __atomic_load_n(&calls[i], __ATOMIC_RELAXED);
    return 0;
}

void ptyLinesResetIoctls(void)
{
    for (int i = 0; i < CountedKinds; ++i)
        __atomic_store_n(&calls[i], 0, __ATOMIC_RELAXED);
}
