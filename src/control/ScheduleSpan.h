#pragma once

#include "OutputTable.h"
#include "ScheduleRules.h"

#include <QDateTime>
#include <optional>

class SunTimes;

// The longest stretch of missed seconds a tick catches up; older switching times are history.
inline constexpr qint64 CatchUpLimitSeconds = 24 * 60 * 60;

// Applies the switching entries of the outputs under automatic control to every whole second from
// first to last (both included, local wall-clock time), as if a tick had run in each of those seconds in
// order: per second the output, slot 1 to 10, on-entry before off-entry order, the last match deciding.
// A slot with weekdays switches on those days and ignores its dates; a sun-relative side takes its time
// of day from the sun at the rules' place.
// afterOffsetChange: the UTC offset changed just before first (offsetChangedAt), so a skipped hour's
// times switch in it.
void applyScheduleSpan(OutputTable& table, const ScheduleRules& rules, SunTimes& sun, const QDateTime& first,
                       const QDateTime& last, bool afterOffsetChange);

// The UTC offset changed between the second before the moment and the moment.
bool offsetChangedAt(const QDateTime& moment);

// The one moment a wall-clock time of a date switches at, as seconds since the epoch: in the hour an
// autumn night repeats, its first pass; in the hour a spring night skips, the first second after it.
qint64 switchingMoment(const QDate& date, int secondOfDay);

// The moment cut to the start of its second, as the same instant's local time.
QDateTime wholeSecond(const QDateTime& moment);
