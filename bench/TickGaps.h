#pragma once

#include "Clock.h"

#include <QElapsedTimer>
#include <algorithm>
#include <functional>

// Another clock's time and timers, with a hook that runs before each tick of the timer of one name
// (the program's own handler follows it).
class TimerTap : public Clock {
public:
    TimerTap(Clock& inner, QString name, std::function<void()> beforeTick)
        : m_inner(inner), m_name(std::move(name)), m_beforeTick(std::move(beforeTick))
    {}

    QDateTime now() const override { return m_inner.now(); }
    qint64 msecsSinceEpoch() const override { return m_inner.msecsSinceEpoch(); }
    std::unique_ptr<Timer> createTimer(const QString& name) override
    {
        std::unique_ptr<Timer> timer = m_inner.createTimer(name);
        if (name != m_name)
            return timer;
        return std::make_unique<Tapped>(std::move(timer), m_beforeTick);
    }

private:
    class Tapped : public Timer {
    public:
        Tapped(std::unique_ptr<Timer> inner, const std::function<void()>& beforeTick)
            : m_inner(std::move(inner)), m_beforeTick(beforeTick)
        {}
        void start() override { m_inner->start(); }
        void stop() override { m_inner->stop(); }
        void setInterval(int ms) override { m_inner->setInterval(ms); }
        int interval() const override { return m_inner->interval(); }
        bool isActive() const override { return m_inner->isActive(); }
        void setHandler(std::function<void()> handler) override
        {
            m_inner->setHandler([this, handler = std::move(handler)] {
                m_beforeTick();
                handler();
            });
        }

    private:
        std::unique_ptr<Timer> m_inner;
        const std::function<void()>& m_beforeTick;
    };

    Clock& m_inner;
    QString m_name;
    std::function<void()> m_beforeTick;
};

// The wall clock as the program sees it, with the largest gap between two ticks of its 10 ms clock
// once watched.
class TickGaps : public TimerTap {
public:
    explicit TickGaps(Clock& inner) : TimerTap(inner, QStringLiteral("Timer1"), [this] { ticked(); }) {}

    qint64 largestMs = 0;

    // From now on the gaps count.
    void watch()
    {
        m_watching = true;
        restart();
    }
    // Forgets the gaps so far: the next tick starts the count.
    void restart()
    {
        largestMs = 0;
        m_sinceTick.invalidate();
    }

private:
    void ticked()
    {
        if (!m_watching)
            return;
        if (m_sinceTick.isValid())
            largestMs = std::max(largestMs, m_sinceTick.elapsed());
        m_sinceTick.restart();
    }

    bool m_watching = false;
    QElapsedTimer m_sinceTick;
};
