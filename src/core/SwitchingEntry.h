#pragma once

#include "OutputTable.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

// One side (on or off) of a switching slot, read from its time and date texts and the output's daily
// flag. The clock, the dialogs, mail and the replies all read an entry through this, so none of them
// can read it differently. A view: it lives no longer than the list it reads, and parses the date only
// when asked (the clock asks on the entry's own day alone).
class SwitchingEntry {
public:
    SwitchingEntry(const SwitchingList& list, int slot, bool daily);

    // The one daily flag of an output lives in its on list; it counts only as the number 1.
    static bool dailyOf(const SwitchingList& onList) { return isOneEntry(dailyFlag(onList)); }

    bool timeUnset() const { return isUnsetEntry(m_time); }
    bool dateUnset() const { return isUnsetEntry(m_date); }
    // Neither time nor date set: a slot that a mail command may fill.
    bool isFree() const { return timeUnset() && dateUnset(); }
    bool daily() const { return m_daily; }

    // The time of day the clock matches: the last eight characters as exactly HH:MM:SS, nothing else.
    std::optional<int> secondOfDay() const { return m_second; }
    // Invalid when the entry names no time of day.
    QTime time() const;
    // DD.MM.YYYY (leading zeros optional); invalid when unset or no date.
    QDate date() const;

    // The texts as replies show them: only the last eight characters of the time take part.
    QString timeText() const { return timePart(m_time); }
    const QString& dateText() const { return m_date; }

private:
    const QString& m_time;
    const QString& m_date;
    bool m_daily;
    std::optional<int> m_second;
};
