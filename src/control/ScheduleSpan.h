#pragma once

#include "OutputTable.h"

#include <QDateTime>

// The longest stretch of missed seconds a tick catches up; older switching times are history.
inline constexpr qint64 CatchUpLimitSeconds = 24 * 60 * 60;

// Applies the switching entries of the outputs under automatic control to every whole second from
// first to last (both included, local wall-clock time), as if a tick had run in each of those seconds in
// order: per second the output, slot 1 to 10, on-entry before off-entry order, the last match deciding.
void applyScheduleSpan(OutputTable& table, const QDateTime& first, const QDateTime& last);

// The moment cut to the start of its second, as the same instant's local time.
QDateTime wholeSecond(const QDateTime& moment);
