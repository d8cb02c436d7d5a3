#pragma once

#include "OutputTable.h"

#include <QDateTime>
#include <functional>

class SettingsStore;
class StrobeDriver;

// The schedule clock's memory between ticks: the last second it switched by, and the output states as
// it last saved them.
class ScheduleClock {
public:
    // jumped(lastHandled, present, lastDayOnly): a tick had to catch up more than 2 s.
    using Jumped = std::function<void(const QDateTime&, const QDateTime&, bool)>;
    ScheduleClock(OutputTable& table, SettingsStore& store, const StrobeDriver& strobes, Jumped jumped);

    // Switches by every second since the last tick's, up to the present one (at most a day back).
    void catchUp(const QDateTime& now);
    // The tick's save of the eight states: at once for a change, at most once a second for the outputs
    // whose strobe is flipping them.
    // False when the store could not write them: they count as unsaved, and the next tick tries again.
    bool saveStates(const QDateTime& now);

private:
    OutputTable& m_table;
    SettingsStore& m_store;
    const StrobeDriver& m_strobes;
    Jumped m_jumped;
    QDateTime m_lastHandled; // the last second the schedule has switched by
    PerOutputDouble m_savedStates{};
    bool m_statesSaved = false;
    QDateTime m_strobeStatesSavedAt;
};
