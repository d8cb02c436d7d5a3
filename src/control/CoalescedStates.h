#pragma once

#include "OutputTable.h"

#include <QObject>
#include <array>
#include <memory>

class Clock;
class Program;
class Timer;

// The output states for a subscriber that wants at most one event per output and interval (a web page
// does not want a strobe's ten flips a second): a change after a quiet interval passes at once; changes
// within the interval that follows are held, and the latest state goes out when it ends, so the last
// word is always the output's real state.
class CoalescedStates : public QObject {
    Q_OBJECT
public:
    CoalescedStates(Program& program, Clock& clock, int intervalMs);
    ~CoalescedStates() override;

Q_SIGNALS:
    void outputStateChanged(int output, double state);

private:
    void changed(int output, double state);
    void intervalEnded(int output);

    std::array<std::unique_ptr<Timer>, OutputCount + 1> m_holds;
    PerOutputDouble m_sent{};
    PerOutputDouble m_latest{};
    std::array<bool, OutputCount + 1> m_held{};
};
