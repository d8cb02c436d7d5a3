#pragma once

#include "Clock.h"

// Wall clock and QTimer-based timers (precise, so the 10 ms clock really ticks every 10 ms).
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 msecsSinceEpoch() const override;
    std::unique_ptr<Timer> createTimer(const QString& name) override;
};
