/*
 * Supplies the current time from the system and timers built on QTimer. The caller of
 * createTimer() owns the timer, which calls the handler set last on each timeout and does nothing
 * while none is set.
 */
#include "SystemClock.h"

#include <QTimer>

namespace {

class QtTimer : public Timer {
public:
    explicit QtTimer(const QString& name)
    {
        m_timer.setObjectName(name);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The lambda uses this; the connection goes away with m_timer, a member, so no timeout
        // arrives after the object is gone.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_handler)
                m_handler();
        });
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    void setInterval(int ms) override { m_timer.setInterval(ms); }
    int interval() const override { return m_timer.interval(); }
    bool isActive() const override { return m_timer.isActive(); }
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }

private:
    QTimer m_timer;
    std::function<void()> m_handler;
};

} // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemClock::msecsSinceEpoch() const { return QDateTime::currentMSecsSinceEpoch(); }

std::unique_ptr<Timer> SystemClock::createTimer(const QString& name) { return std::make_unique<QtTimer>(name); }
