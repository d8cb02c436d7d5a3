/*
 * Tells systemd the service's state through sd_notify. The constructor settles whether to send and
 * how often to ping; ready() pings at once, and each ping restarts the timer that tick() reads.
 * status() and ping() share the last text, so an unchanged one is not sent again.
 */
#include "SystemdNotifier.h"

#include <systemd/sd-daemon.h>

SystemdNotifier::SystemdNotifier()
{
    m_active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // checks WATCHDOG_PID too: a keep-alive asked of another process is not ours to send
    if (m_active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_watchdogUsec = qint64(usec);
        // A third of the interval, from microseconds to milliseconds: 30000000 gives 10000. The
        // floor of 1 matters because 0 means no pings.
        m_pingEveryMs = std::max<qint64>(1, m_watchdogUsec / 3000);
    }
    m_sincePing.start();
}

bool SystemdNotifier::send(const QByteArray& state) { return m_active && sd_notify(0, state.constData()) > 0; }

static QByteArray statusLine(const QString& status)
{
    QString line = status;
    // A newline would end the STATUS field and begin another one.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

void SystemdNotifier::ready(const QString& status)
{
    m_status = status;
    send("READY=1\n" + statusLine(status));
    if (m_pingEveryMs > 0)
        ping();
}

void SystemdNotifier::status(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    send(statusLine(status));
}

void SystemdNotifier::stopping()
{
    m_pingEveryMs = 0;
    send("STOPPING=1");
}

void SystemdNotifier::ping()
{
    m_sincePing.restart();
    QByteArray state = "WATCHDOG=1";
    if (m_statusSource) {
        const QString now = m_statusSource();
        if (now != m_status) {
            m_status = now;
            state += '\n' + statusLine(now);
        }
    }
    send(state);
}
