#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

// A timer of the main window: interval in milliseconds, counted again from the moment it is set.
class Timer {
public:
    virtual ~Timer() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    // Restarts a running timer so that its next tick comes a full interval from now.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual bool isActive() const = 0;
    virtual void setHandler(std::function<void()> handler) = 0;
};

// The present local date and time, and the timers that run by it.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // The same moment as milliseconds since the epoch. It needs no time zone, so a tick can tell whether
    // the second has changed before it asks for the local time.
    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
    // The name is the timer's on the main window ("Timer1", "PostiKell", "StroboTaimer0"..), kept as its
    // objectName, so that a debugger or a test can tell the timers apart.
    virtual std::unique_ptr<Timer> createTimer(const QString& name) = 0;
};
