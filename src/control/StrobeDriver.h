#pragma once

#include "OutputTable.h"

#include <array>
#include <functional>
#include <memory>

class Clock;
class Timer;

// The eight strobe timers ("StroboTaimer0".."StroboTaimer7"): each flips its output while the output's
// mode is 1, with the output's own on and off durations.
class StrobeDriver {
public:
    // flipped(n) runs after output n changed state (the frame is the caller's); allowed() says whether
    // timer events are served at all (not before start-up has ended).
    StrobeDriver(Clock& clock, OutputTable& table, std::function<void(int)> flipped, std::function<bool()> allowed);
    ~StrobeDriver();

    void start(int output);
    void stop(int output);
    void stopAll();
    void setInterval(int output, int ms);
    // Every timer's interval from the outputs' on durations.
    void setOnIntervals();
    // The strobe timer of every output whose mode is 1 runs.
    void startStrobingOutputs();
    bool isActive(int output) const;
    // Output n's timer is running and its mode is 1: its state flips on its own.
    bool isStrobing(int output) const;

    // What the timer of output n does when it fires.
    void onStroboTaimerTick(int index);

    std::array<Timer*, OutputCount> timers() const;

private:
    OutputTable& m_table;
    std::function<void(int)> m_flipped;
    std::array<std::unique_ptr<Timer>, OutputCount> m_StroboTaimer;
};
