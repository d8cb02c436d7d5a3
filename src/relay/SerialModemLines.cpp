#include "SerialModemLines.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

QString describe(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("seadet ei ole");
    case QSerialPort::PermissionError:
        return QStringLiteral("port on hõivatud (teine programm kasutab seda)");
    case QSerialPort::OpenError:
        return QStringLiteral("port on juba avatud");
    case QSerialPort::ResourceError:
        return QStringLiteral("seade kadus (lahti ühendatud?)");
    case QSerialPort::WriteError:
        return QStringLiteral("märgi saatmine ebaõnnestus");
    case QSerialPort::TimeoutError:
        return QStringLiteral("port ei vasta");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("seade ei toeta seda toimingut");
    default:
        return QStringLiteral("pordi viga");
    }
}

#ifdef Q_OS_UNIX
// Qt reports a port held by another program and one this user may not open alike; only the second is
// put right by joining the device's group (dialout on Debian), which takes effect at the next login.
QString deniedOrBusy(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return describe(QSerialPort::PermissionError);
    QString groupName = QStringLiteral("dialout");
    struct stat st {};
    const struct group* owner = ::stat(path.constData(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    if (owner && owner->gr_gid != 0)
        groupName = QString::fromLocal8Bit(owner->gr_name);
    const struct passwd* me = ::getpwuid(::geteuid());
    const QString user = me ? QString::fromLocal8Bit(me->pw_name) : QStringLiteral("$USER");
    bool member = false;
    if (owner && me)
        for (char** name = owner->gr_mem; *name && !member; ++name)
            member = user == QString::fromLocal8Bit(*name);
    if (member)
        return QStringLiteral("puudub ligipääsuõigus: kasutaja %1 on grupis \"%2\", aga Sorvik käivitati enne seda; "
                              "logi välja ja uuesti sisse")
            .arg(user, groupName);
    return QStringLiteral("puudub ligipääsuõigus: kasutaja %1 ei ole grupis \"%2\"; lisa ta sinna käsuga "
                          "\"sudo usermod -aG %2 %1\" ning logi välja ja uuesti sisse")
        .arg(user, groupName);
}
#endif

} // namespace

SerialModemLines::SerialModemLines(const PortMap& map) : m_map(map) {}

SerialModemLines::~SerialModemLines()
{
    if (m_port.isOpen())
        close();
}

void SerialModemLines::setPortNumber(int number)
{
    if (!m_port.isOpen())
        m_number = number;
}

int SerialModemLines::portNumber() const { return m_number; }

bool SerialModemLines::open()
{
    if (m_port.isOpen()) {
        m_error = describe(QSerialPort::OpenError);
        return false;
    }
    // resolved at every open: an adapter plugged in again may come back under another name
    m_device = m_map.devicePath(m_number);
    if (m_device.isEmpty()) {
        m_error = QStringLiteral("pordile %1 ei vasta ühtki seadet").arg(m_number);
        return false;
    }
    // QSerialPort makes and syncs its lock file before it looks for the device: a missing adapter,
    // tried on every tick, must cost no disk write
    if (!QFileInfo::exists(m_device)) {
        m_error = describe(QSerialPort::DeviceNotFoundError);
        return false;
    }
    m_drainTimedOut = false;
    m_lsrRefused = false;
    m_port.setPortName(m_device);
    m_port.clearError();
    // write-only: the box sends nothing, and noise on an open RxD would only fill a read buffer
    if (!m_port.open(QIODevice::WriteOnly)) {
        m_error = describe(m_port.error());
#ifdef Q_OS_UNIX
        // every tick tries again: the group and user files are read at most once a second
        if (m_port.error() == QSerialPort::PermissionError) {
            if (m_deniedDevice != m_device || !m_deniedAt.isValid() || m_deniedAt.elapsed() >= 1000) {
                m_deniedText = deniedOrBusy(m_device);
                m_deniedDevice = m_device;
                m_deniedAt.start();
            }
            m_error = m_deniedText;
        }
#endif
        return false;
    }
    const bool configured = m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
                            m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
                            m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        m_error = QStringLiteral("pordi seadistamine (9600 8N1) ebaõnnestus");
        m_port.close();
        return false;
    }
    return true;
}

bool SerialModemLines::close()
{
    if (!m_port.isOpen())
        return false;
    // A character that cannot leave would hold the close up to the driver's closing wait (30 s), so it
    // is discarded; one that is still on its way must not be (on a pty that would drop it unread).
    if (m_drainTimedOut || !waitDrained(CloseDrainMs))
        discardOutput();
    m_port.close();
    return true;
}

bool SerialModemLines::setDtr(bool on)
{
#ifdef Q_OS_UNIX
    return setLine(TIOCM_DTR, on);
#else
    return m_port.isOpen() && m_port.setDataTerminalReady(on);
#endif
}

bool SerialModemLines::setRts(bool on)
{
#ifdef Q_OS_UNIX
    return setLine(TIOCM_RTS, on);
#else
    return m_port.isOpen() && m_port.setRequestToSend(on);
#endif
}

// One ioctl per change: QSerialPort reads all lines back before it sets one.
bool SerialModemLines::setLine(int line, bool on)
{
#ifdef Q_OS_UNIX
    if (!m_port.isOpen())
        return false;
    if (::ioctl(int(m_port.handle()), on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    if (errno == EIO || errno == ENXIO || errno == ENODEV)
        m_error = describe(QSerialPort::ResourceError);
    else if (errno == ENOTTY || errno == EINVAL)
        m_error = QStringLiteral("seade ei luba DTR- ja RTS-liine juhtida");
    else
        m_error = QStringLiteral("DTR- või RTS-liini muutmine ebaõnnestus");
    return false;
#else
    Q_UNUSED(line);
    Q_UNUSED(on);
    return false;
#endif
}

bool SerialModemLines::portFailed()
{
    const QSerialPort::SerialPortError error = m_port.error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return false;
    m_error = describe(error);
    return true;
}

// The descriptor is non-blocking; what the driver does not take yet waits here. (QSerialPort reports a
// full driver buffer as a resource error, the same as a vanished device.)
bool SerialModemLines::write(const QByteArray& data)
{
    if (!m_port.isOpen())
        return false;
#ifdef Q_OS_UNIX
    m_unsent += data;
    return pushUnsent();
#else
    m_port.clearError();
    if (m_port.write(data) != data.size()) {
        m_error = describe(QSerialPort::WriteError);
        return false;
    }
    m_port.flush();
    return !portFailed();
#endif
}

bool SerialModemLines::pushUnsent()
{
#ifdef Q_OS_UNIX
    while (!m_unsent.isEmpty()) {
        const ssize_t n = ::write(int(m_port.handle()), m_unsent.constData(), size_t(m_unsent.size()));
        if (n > 0) {
            m_unsent.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return true;
        } else {
            m_error = describe(errno == EIO || errno == ENXIO || errno == ENODEV ? QSerialPort::ResourceError
                                                                                 : QSerialPort::WriteError);
            return false;
        }
    }
#endif
    return true;
}

void SerialModemLines::discardOutput()
{
    m_unsent.clear();
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output); // tcflush: on a pty also what the other end has not read
}

bool SerialModemLines::kernelQueueEmpty()
{
#ifdef Q_OS_UNIX
    const int fd = int(m_port.handle());
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        return false;
    // a UART's queue is empty before its last character has left the shift register
    if (m_lsrRefused)
        return true;
    unsigned int lsr = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &lsr) == 0)
        return lsr & TIOCSER_TEMT;
    // a driver without it says so every time; a failing device shows at the next line change or write
    m_lsrRefused = errno == ENOTTY || errno == EINVAL;
#endif
    return true;
}

bool SerialModemLines::waitDrained(int ms)
{
    if (!m_port.isOpen())
        return false;
    const QDeadlineTimer deadline(ms);
    for (;;) {
#ifdef Q_OS_UNIX
        if (!pushUnsent())
            return false;
        const bool buffered = !m_unsent.isEmpty();
#else
        if (portFailed())
            return false;
        const bool buffered = m_port.bytesToWrite() > 0;
#endif
        if (!buffered && kernelQueueEmpty()) {
            m_drainTimedOut = false;
            return true;
        }
        const qint64 left = deadline.remainingTimeNSecs();
        if (left <= 0) {
            m_drainTimedOut = true;
            m_error = QStringLiteral("port ei saada: lukustusmärk ei läinud ühe takti jooksul välja");
            return false;
        }
#ifdef Q_OS_UNIX
        if (buffered) {
            pollfd p{int(m_port.handle()), POLLOUT, 0};
            ::poll(&p, 1, int((left + 999999) / 1000000));
        } else {
            // one character at 9600 baud takes about a millisecond
            const timespec step{0, std::min<qint64>(left, 250000)};
            ::nanosleep(&step, nullptr);
        }
#else
        m_port.waitForBytesWritten(int(left / 1000000) + 1);
#endif
    }
}
