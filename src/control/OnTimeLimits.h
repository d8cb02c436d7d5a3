#pragma once

#include "OutputTable.h"
#include "ScheduleRules.h"

#include <QDateTime>
#include <array>
#include <optional>

class SettingsStore;
class StrobeDriver;

// The longest an output stays on ("Lülita välja pärast"), and the shell's switch for a time. Whatever
// switched an output on (a hand, the clock, mail, a strobe), its off-moment is set when it is first seen
// on and stored, so a restart keeps the time left; once it has passed, the output goes off.
class OnTimeLimits {
public:
    OnTimeLimits(OutputTable& table, const ScheduleRules& rules, SettingsStore& store, StrobeDriver& strobes);

    // Start-up, after the states are restored: the stored off-moments; false when there are none.
    bool restore();
    // Sets the off-moments of outputs just seen on, forgets those of outputs off, and switches off what
    // has run its time. True when a state changed.
    bool enforce(const QDateTime& now);
    // The shell's switch for a time: output n goes off at now + seconds, whatever its limit.
    void switchOnFor(int output, int seconds, const QDateTime& now);
    // Seconds until output n goes off by its limit; none while it is off or has no limit.
    std::optional<qint64> remainingSeconds(int output, const QDateTime& now) const;

private:
    bool onNow(int output) const;
    void storeDeadlines();

    OutputTable& m_table;
    const ScheduleRules& m_rules;
    SettingsStore& m_store;
    StrobeDriver& m_strobes;
    std::array<QDateTime, OutputCount + 1> m_deadline{}; // UTC
};
