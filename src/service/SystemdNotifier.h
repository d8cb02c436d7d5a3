#pragma once

#include <QElapsedTimer>
#include <QString>
#include <functional>

// The service manager's side channel (sd_notify): ready, a one-line state, the watchdog's keep-alive and
// the stop. Outside systemd (no NOTIFY_SOCKET) nothing is sent.
class SystemdNotifier {
public:
    SystemdNotifier();

    bool active() const { return m_active; }
    // The keep-alive interval that systemd asked for, 0 when it asked for none.
    qint64 watchdogUsec() const { return m_watchdogUsec; }

    void ready(const QString& status);
    // Sent only when it differs from the last one sent.
    void status(const QString& status);
    void stopping();
    // From every tick: a keep-alive once a third of the watchdog interval has passed, so a tick that stops
    // is noticed by systemd and a merely late one is not.
    void tick()
    {
        if (m_pingEveryMs > 0 && m_sincePing.elapsed() >= m_pingEveryMs)
            ping();
    }
    // The state line that each keep-alive brings up to date.
    void setStatusSource(std::function<QString()> source) { m_statusSource = std::move(source); }

private:
    void ping();
    bool send(const QByteArray& state);

    bool m_active = false;
    qint64 m_watchdogUsec = 0;
    qint64 m_pingEveryMs = 0;
    QElapsedTimer m_sincePing;
    QString m_status;
    std::function<QString()> m_statusSource;
};
