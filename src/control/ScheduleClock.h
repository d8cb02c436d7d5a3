#pragma once

#include "OutputTable.h"
#include "ScheduleRules.h"
#include "SunTimes.h"

#include <QDateTime>
#include <array>
#include <functional>

class SettingsStore;
class StrobeDriver;

// The schedule clock's memory between ticks: the last second it switched by, and the output states as
// it last saved them.
class ScheduleClock {
public:
    // jumped(lastHandled, present, lastDayOnly): a tick had to catch up more than 2 s.
    using Jumped = std::function<void(const QDateTime&, const QDateTime&, bool)>;
    ScheduleClock(OutputTable& table, const ScheduleRules& rules, SettingsStore& store, const StrobeDriver& strobes,
                  Jumped jumped);

    // Start-up: the last second the previous run handled, as it stored it; the first catch-up goes on
    // from there (at most a day), so a switching time that passed while the program was down still
    // switches.
    // False when the store holds none (a first run, or a store from before): nothing to catch up.
    bool resumeFromStore();
    // Start-up without a stored second: the present one counts as handled, so the first tick does what
    // it always did.
    void startAt(const QDateTime& now);
    // The last second handled, stored and on disk: at start, at the end, and at most every 10 minutes.
    void saveLastSecond();

    // Switches by every second since the last tick's, up to the present one (at most a day back).
    void catchUp(const QDateTime& now);
    // True when applying the present second again could switch something: since the last catch-up an
    // output came under automatic control, or one under it changed its state (a strobe, mail) or its
    // switching entries. Otherwise a later tick in the same second can leave the schedule alone.
    bool presentSecondStale() const;
    // The tick's save of the eight states: at once for a change, at most once a second for the outputs
    // whose strobe is flipping them.
    // False when the store could not write them: they count as unsaved, and the next tick tries again.
    bool saveStates(const QDateTime& now);

private:
    OutputTable& m_table;
    SettingsStore& m_store;
    const StrobeDriver& m_strobes;
    Jumped m_jumped;
    const ScheduleRules& m_rules;
    SunTimes m_sun;
    QDateTime m_lastHandled; // the last second the schedule has switched by
    // What the last catch-up left, per output. The lists are copies that share the table's texts, so an
    // entry written since then no longer lies where its copy does.
    struct Applied {
        bool automatic = false;
        double state = 0;
        SwitchingList on{};
        SwitchingList off{};
    };
    std::array<Applied, OutputCount + 1> m_applied{};
    // seconds handled since the last second was stored; a clock set back counts none until it passes
    qint64 m_secondsSinceSave = 0;
    PerOutputDouble m_savedStates{};
    bool m_statesSaved = false;
    QDateTime m_strobeStatesSavedAt;
};
