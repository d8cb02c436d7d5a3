/*
 * Blinks outputs by timers that are set anew at each flip to the length of the phase just begun. A
 * timer event passes allowed(), then onStroboTaimerTick changes the shared table, reports the flip
 * and sets the next interval. Starting or stopping a timer leaves the output's mode and state
 * alone. Callers count outputs from 1, the timer array from 0.
 */
#include "StrobeDriver.h"

#include "Clock.h"

StrobeDriver::StrobeDriver(Clock& clock, OutputTable& table, std::function<void(int)> flipped,
                           std::function<bool()> allowed)
    : m_table(table), m_flipped(std::move(flipped))
{
    for (int i = 0; i < OutputCount; ++i) {
        m_StroboTaimer[i] = clock.createTimer(QStringLiteral("StroboTaimer%1").arg(i));
        // An event that allowed() refuses is dropped, not made up for later.
        m_StroboTaimer[i]->setHandler([this, i, allowed] {
            if (allowed())
                onStroboTaimerTick(i);
        });
    }
}

// Defined here because deleting the timers needs the complete Timer type, which the header only
// declares.
StrobeDriver::~StrobeDriver() = default;

void StrobeDriver::start(int output) { m_StroboTaimer[output - 1]->start(); }

void StrobeDriver::stop(int output) { m_StroboTaimer[output - 1]->stop(); }

void StrobeDriver::stopAll()
{
    for (auto& t : m_StroboTaimer)
        t->stop();
}

void StrobeDriver::setInterval(int output, int ms) { m_StroboTaimer[output - 1]->setInterval(ms); }

void StrobeDriver::setOnIntervals()
{
    for (int n = 1; n <= OutputCount; ++n)
        setInterval(n, qRound(m_table.StrobeOnMs[n]));
}

void StrobeDriver::startStrobingOutputs()
{
    for (int n = 1; n <= OutputCount; ++n)
        if (isSet(m_table.OutputMode[n]))
            start(n);
}

bool StrobeDriver::isActive(int output) const { return m_StroboTaimer[output - 1]->isActive(); }

bool StrobeDriver::isStrobing(int output) const { return isSet(m_table.OutputMode[output]) && isActive(output); }

void StrobeDriver::onStroboTaimerTick(int index)
{
    const int n = index + 1;
    if (!isSet(m_table.OutputMode[n]))
        return;
    // With 200 ms on and 800 ms off, switching off sets 800. The state changes before m_flipped
    // runs, so the callback sees the new one. A state that is neither 1 nor 0, such as 0.6, is not
    // flipped.
    if (isSet(m_table.OutputState[n])) {
        m_table.OutputState[n] = 0;
        m_flipped(n);
        m_StroboTaimer[index]->setInterval(qRound(m_table.StrobeOffMs[n]));
    } else if (m_table.OutputState[n] == 0) {
        m_table.OutputState[n] = 1;
        m_flipped(n);
        m_StroboTaimer[index]->setInterval(qRound(m_table.StrobeOnMs[n]));
    }
}

std::array<Timer*, OutputCount> StrobeDriver::timers() const
{
    std::array<Timer*, OutputCount> list{};
    for (int i = 0; i < OutputCount; ++i)
        list[i] = m_StroboTaimer[i].get();
    return list;
}
