#pragma once

#include "Clock.h"

#include <QList>

class ManualTimer;

// A clock that stands still until told to move; its timers fire in deadline order as it moves.
class ManualClock : public Clock {
public:
    explicit ManualClock(const QDateTime& start = QDateTime(QDate(2003, 12, 21), QTime(12, 0, 0)));
    ~ManualClock() override;

    QDateTime now() const override
    {
        ++localReads;
        return m_now;
    }
    qint64 msecsSinceEpoch() const override { return m_now.toMSecsSinceEpoch(); }
    std::unique_ptr<Timer> createTimer(const QString& name) override;
    // The timer created last under that name; a test that asks for one nobody created ends there.
    ManualTimer& timer(const QString& name) const;

    // Sets the time without firing timers (their deadlines keep their distance from now).
    void set(const QDateTime& when);
    // Moves time forward, firing every timer that falls due, in order.
    void advance(qint64 ms);

    qint64 elapsedMs() const { return m_elapsed; }
    // How often the local time was asked for (now()); the milliseconds since the epoch are not counted.
    mutable int localReads = 0;

private:
    friend class ManualTimer;
    QDateTime m_now;
    qint64 m_elapsed = 0; // virtual monotonic milliseconds
    QList<ManualTimer*> m_timers;
};

class ManualTimer : public Timer {
public:
    ManualTimer(ManualClock& clock, QString name);
    ~ManualTimer() override;

    void start() override;
    void stop() override { m_active = false; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    bool isActive() const override { return m_active; }
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }

    const QString& name() const { return m_name; }

    // Fires the handler now, as the event loop would on a tick.
    void fire();

private:
    friend class ManualClock;
    ManualClock& m_clock;
    QString m_name;
    std::function<void()> m_handler;
    int m_interval = 0;
    bool m_active = false;
    qint64 m_deadline = 0;
};
