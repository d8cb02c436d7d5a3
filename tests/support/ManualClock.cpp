/*
 * Runs virtual time for tests: timers list themselves with the clock while they live, and
 * advance() moves the elapsed count that their deadlines are measured against. set() changes only
 * the wall time. Timers keep a reference to the clock, so it must outlive them.
 */
#include "ManualClock.h"

ManualClock::ManualClock(const QDateTime& start) : m_now(start) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<Timer> ManualClock::createTimer(const QString& name)
{
    return std::make_unique<ManualTimer>(*this, name);
}

ManualTimer& ManualClock::timer(const QString& name) const
{
    for (auto it = m_timers.crbegin(); it != m_timers.crend(); ++it)
        if ((*it)->m_name == name)
            return **it;
    qFatal("no timer named %s", qPrintable(name));
}

void ManualClock::set(const QDateTime& when) { m_now = when; }

void ManualClock::advance(qint64 ms)
{
    const qint64 end = m_elapsed + ms;
    // Searches afresh each round, since a handler may start or stop timers; on equal deadlines the
    // timer created first wins.
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* t : m_timers)
            if (t->m_active && t->m_deadline <= end && (!next || t->m_deadline < next->m_deadline))
                next = t;
        if (!next)
            break;
        const qint64 step = std::max<qint64>(0, next->m_deadline - m_elapsed);
        m_now = m_now.addMSecs(step);
        m_elapsed += step;
        // Rearmed before firing, so the handler can still stop or re-time it. With interval 40
        // started at 0, advance(100) fires at 40 and 80.
        next->m_deadline = m_elapsed + std::max(1, next->m_interval);
        next->fire();
    }
    m_now = m_now.addMSecs(end - m_elapsed);
    m_elapsed = end;
}

ManualTimer::ManualTimer(ManualClock& clock, QString name) : m_clock(clock), m_name(std::move(name))
{
    m_clock.m_timers.append(this);
}

ManualTimer::~ManualTimer() { m_clock.m_timers.removeOne(this); }

void ManualTimer::start()
{
    m_active = true;
    m_deadline = m_clock.m_elapsed + std::max(1, m_interval);
}

void ManualTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_active)
        m_deadline = m_clock.m_elapsed + std::max(1, m_interval);
}

void ManualTimer::fire()
{
    if (m_handler)
        m_handler();
}
