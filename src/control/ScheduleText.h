#pragma once

#include "OutputTable.h"
#include "ScheduleRules.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

class SunTimes;

// One coming switch of an output: when, and to what.
struct ComingSwitch {
    QDateTime at;
    bool on = false;
    bool operator==(const ComingSwitch&) const = default;
};

// The output's next switching moments after `from` by its slots and rules (as the clock would switch them
// under automatic control), up to count, looking at most a year ahead.
QList<ComingSwitch> nextSwitchings(const OutputTable& table, const ScheduleRules& rules, SunTimes& sun, int output,
                                   const QDateTime& from, int count);

// "E T K N R": the Estonian initials of the weekdays, Monday first.
QString weekdayInitials(quint8 days);

// The output's rules in words, one line each: "pesa 1: päevad E T K N R", "pesa 1: sisse päikeseloojang-30",
// "lülitub välja 15 min pärast sisselülitamist". Empty for an output without rules.
QStringList ruleLines(const ScheduleRules& rules, int output);
