#include "ScheduleSpan.h"

#include "SwitchingEntry.h"

#include <optional>

namespace {

// Which seconds of the day the span passes through, when that is cheaper to know than to ask per entry.
struct DayWindow {
    bool everything = true;
    int from = 0, to = 0; // wraps past midnight when from > to

    bool contains(int second) const
    {
        if (everything)
            return true;
        return from <= to ? second >= from && second <= to : second >= from || second <= to;
    }
};

DayWindow dayWindow(const QDateTime& first, const QDateTime& last)
{
    DayWindow w;
    // across a change of the UTC offset the wall clock repeats or skips an hour: ask every entry
    if (first != last && (first.secsTo(last) >= 86399 || first.offsetFromUtc() != last.offsetFromUtc()))
        return w;
    w.everything = false;
    w.from = first.time().msecsSinceStartOfDay() / 1000;
    w.to = last.time().msecsSinceStartOfDay() / 1000;
    return w;
}

// The latest moment within [first, last] whose wall clock reads this date and second of the day, as
// seconds since the epoch. Around a DST change a wall-clock second occurs twice or not at all.
std::optional<qint64> latestOn(const QDate& date, int secondOfDay, const QDateTime& first, const QDateTime& last)
{
    const QTime time = QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000);
    const QDateTime base(date, time);
    std::optional<qint64> best;
    for (qint64 shift : {-3600, 0, 3600}) {
        const QDateTime c = base.addSecs(shift);
        if (c.date() != date || c.time() != time || c < first || c > last)
            continue;
        const qint64 at = c.toSecsSinceEpoch();
        if (!best || at > *best)
            best = at;
    }
    return best;
}

} // namespace

// From the instant, not from the wall clock: in the hour that an autumn night repeats, a wall time names
// two instants, and rebuilding it picked either, now one, now the other, and so a false jump of an hour.
QDateTime wholeSecond(const QDateTime& moment)
{
    const qint64 ms = moment.toMSecsSinceEpoch();
    const qint64 intoSecond = ((ms % 1000) + 1000) % 1000;
    return moment.addMSecs(-intoSecond);
}

void applyScheduleSpan(OutputTable& table, const QDateTime& first, const QDateTime& last)
{
    if (first > last)
        return;
    const DayWindow window = dayWindow(first, last);
    const QDate firstDate = first.date(), lastDate = last.date();

    for (int n = 1; n <= OutputCount; ++n) {
        if (!isSet(table.ControlMode[n]))
            continue;
        const SwitchingList& on = table.OnTimes[n];
        const SwitchingList& off = table.OffTimes[n];
        const bool daily = SwitchingEntry::dailyOf(on);

        // the last match in (second, slot, on before off) order decides
        struct Match {
            qint64 at;
            int order;
            int state;
        };
        std::optional<Match> winner;
        for (int k = 1; k <= SlotCount; ++k) {
            for (int side = 0; side < 2; ++side) {
                const SwitchingEntry entry(side == 0 ? on : off, k, daily);
                const std::optional<int> second = entry.secondOfDay();
                if (!second || !window.contains(*second))
                    continue;
                std::optional<qint64> at;
                if (entry.daily()) {
                    for (QDate d = lastDate; d >= firstDate && !at; d = d.addDays(-1))
                        at = latestOn(d, *second, first, last);
                } else {
                    if (entry.dateUnset())
                        continue;
                    const QDate d = entry.date();
                    if (!d.isValid() || d < firstDate || d > lastDate)
                        continue;
                    at = latestOn(d, *second, first, last);
                }
                if (!at)
                    continue;
                const int order = 2 * k + side; // slot by slot, on before off
                if (!winner || *at > winner->at || (*at == winner->at && order > winner->order))
                    winner = Match{*at, order, side == 0 ? 1 : 0};
            }
        }
        if (winner)
            table.OutputState[n] = winner->state;
    }
}
