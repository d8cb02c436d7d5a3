/*
 * Looks ahead through an output's schedule without switching it, and puts its rules into words.
 * nextSwitchings goes through the calendar day by day, takes the second of each slot's on and off
 * side from the sun or the entry, turns it into an instant with switchingMoment and sorts the
 * day's matches before it reports them. ruleLines describes the same slot rules and takes its
 * weekday letters from weekdayInitials. The table and the rules are only read.
 */
#include "ScheduleText.h"

#include "ScheduleSpan.h"
#include "SunTimes.h"
#include "SwitchingEntry.h"

#include <algorithm>

QList<ComingSwitch> nextSwitchings(const OutputTable& table, const ScheduleRules& rules, SunTimes& sun, int output,
                                   const QDateTime& from, int count)
{
    const SwitchingList& on = table.OnTimes[output];
    const SwitchingList& off = table.OffTimes[output];
    const bool daily = SwitchingEntry::dailyOf(on);
    const qint64 after = from.toSecsSinceEpoch();
    QList<ComingSwitch> found;
    // day by day, so a daily or weekday slot stops the search as soon as enough are found
    const QDate first = from.date();
    // Day 0 is the date of `from` and day 366 the last one tried, so a slot that never matches
    // still ends the search.
    for (QDate d = first; d <= first.addDays(366) && found.size() < count; d = d.addDays(1)) {
        // (moment, order, state) of this day, in the clock's order: slot by slot, on before off
        QList<std::tuple<qint64, int, bool>> day;
        for (int k = 1; k <= SlotCount; ++k) {
            const SlotRule& rule = rules.slot(output, k);
            for (int side = 0; side < 2; ++side) {
                const SwitchingEntry entry(side == 0 ? on : off, k, daily);
                const SunTime& sunTime = side == 0 ? rule.on : rule.off;
                // Weekdays outrank both the daily flag and the slot's date; without them, a slot
                // that is not daily must name exactly this day.
                if (rule.days ? !rule.onDay(d) : !entry.daily() && (entry.dateUnset() || entry.date() != d))
                    continue;
                const std::optional<int> second = sunTime.isSet()
                                                      ? sun.secondOfDay(d, sunTime, rules.latitude, rules.longitude)
                                                      : entry.secondOfDay();
                if (!second)
                    continue;
                const qint64 at = switchingMoment(d, *second);
                // Strictly later: a switch in the very second of `from` is left out. Slot 3 off
                // gets order 7 and slot 4 on gets 8, so sorting keeps the clock's order within one
                // instant.
                if (at > after)
                    day.append({at, 2 * k + side, side == 0});
            }
        }
        std::sort(day.begin(), day.end());
        // at one moment the last in the clock's order decides
        for (qsizetype i = 0; i < day.size() && found.size() < count; ++i) {
            // Slot 1 off (order 3) and slot 2 on (order 4) at one instant yield only the on. A
            // switch to the state the output already has is still listed.
            if (i + 1 < day.size() && std::get<0>(day[i + 1]) == std::get<0>(day[i]))
                continue;
            found.append({QDateTime::fromSecsSinceEpoch(std::get<0>(day[i])), std::get<2>(day[i])});
        }
    }
    return found;
}

QString weekdayInitials(quint8 days)
{
    static const char* const initials[] = {"E", "T", "K", "N", "R", "L", "P"};
    QStringList list;
    // Bit 0 is Monday: 19 has bits 0, 1 and 4 and gives "E T R".
    for (int d = 0; d < 7; ++d)
        if (days & (1u << d))
            list << QString::fromLatin1(initials[d]);
    return list.join(QLatin1Char(' '));
}

QStringList ruleLines(const ScheduleRules& rules, int output)
{
    QStringList lines;
    for (int k = 1; k <= SlotCount; ++k) {
        const SlotRule& r = rules.slot(output, k);
        if (r.days)
            lines << QStringLiteral("pesa %1: päevad %2").arg(k).arg(weekdayInitials(r.days));
        if (r.on.isSet())
            lines << QStringLiteral("pesa %1: sisse %2").arg(k).arg(sunTimeText(r.on));
        if (r.off.isSet())
            lines << QStringLiteral("pesa %1: välja %2").arg(k).arg(sunTimeText(r.off));
    }
    if (rules.maxOnSeconds[output] > 0)
        lines
            << QStringLiteral("lülitub välja %1 pärast sisselülitamist").arg(durationText(rules.maxOnSeconds[output]));
    return lines;
}
