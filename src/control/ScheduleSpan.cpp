#include "ScheduleSpan.h"

#include "SunTimes.h"
#include "SwitchingEntry.h"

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
    // across a change of the UTC offset the wall clock repeats or skips an hour: ask every entry. Within
    // the hour after a change too: the skipped hour's times switch at its end.
    if (first.secsTo(last) >= 86399 || first.offsetFromUtc() != last.offsetFromUtc() ||
        first.offsetFromUtc() != first.addSecs(-3600).offsetFromUtc())
        return w;
    w.everything = false;
    w.from = first.time().msecsSinceStartOfDay() / 1000;
    w.to = last.time().msecsSinceStartOfDay() / 1000;
    return w;
}

} // namespace

qint64 switchingMoment(const QDate& date, int secondOfDay)
{
    const QTime time = QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000);
    const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // the offsets a day either side bound the ones this wall time can have
    const int early = QDateTime::fromSecsSinceEpoch(wall - 86400).offsetFromUtc();
    const int late = QDateTime::fromSecsSinceEpoch(wall + 86400).offsetFromUtc();
    std::optional<qint64> best;
    for (int offset : {early, late}) {
        const qint64 at = wall - offset;
        const QDateTime c = QDateTime::fromSecsSinceEpoch(at);
        if (c.date() == date && c.time() == time && (!best || at < *best))
            best = at;
    }
    if (best)
        return *best;
    // A skipped wall time: the first second whose wall clock reads later than it.
    qint64 lo = wall - qMax(early, late), hi = wall - qMin(early, late);
    const auto after = [&](qint64 at) {
        const QDateTime c = QDateTime::fromSecsSinceEpoch(at);
        return c.date() > date || (c.date() == date && c.time() > time);
    };
    if (!after(hi))
        return hi;
    while (lo + 1 < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        (after(mid) ? hi : lo) = mid;
    }
    return hi;
}

// From the instant, not from the wall clock: in the hour that an autumn night repeats, a wall time names
// two instants, and rebuilding it picked either, now one, now the other, and so a false jump of an hour.
QDateTime wholeSecond(const QDateTime& moment)
{
    const qint64 ms = moment.toMSecsSinceEpoch();
    const qint64 intoSecond = ((ms % 1000) + 1000) % 1000;
    return moment.addMSecs(-intoSecond);
}

void applyScheduleSpan(OutputTable& table, const ScheduleRules& rules, SunTimes& sun, const QDateTime& first,
                       const QDateTime& last)
{
    if (first > last)
        return;
    const DayWindow window = dayWindow(first, last);
    const qint64 firstAt = first.toSecsSinceEpoch(), lastAt = last.toSecsSinceEpoch();
    // a skipped hour's times switch at its end, which may fall on the next date
    const QDate firstDate = window.everything ? first.date().addDays(-1) : first.date(), lastDate = last.date();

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
            const SlotRule& rule = rules.slot(n, k);
            for (int side = 0; side < 2; ++side) {
                const SwitchingEntry entry(side == 0 ? on : off, k, daily);
                const SunTime& sunTime = side == 0 ? rule.on : rule.off;
                const std::optional<int> fixed = entry.secondOfDay();
                if (!sunTime.isSet() && (!fixed || !window.contains(*fixed)))
                    continue;
                const auto momentOn = [&](const QDate& d) -> std::optional<qint64> {
                    const std::optional<int> second =
                        sunTime.isSet() ? sun.secondOfDay(d, sunTime, rules.latitude, rules.longitude) : fixed;
                    if (!second || !window.contains(*second))
                        return std::nullopt;
                    const qint64 at = switchingMoment(d, *second);
                    if (at < firstAt || at > lastAt)
                        return std::nullopt;
                    return at;
                };
                std::optional<qint64> at;
                if (rule.days || entry.daily()) {
                    for (QDate d = lastDate; d >= firstDate && !at; d = d.addDays(-1))
                        if (!rule.days || rule.onDay(d))
                            at = momentOn(d);
                } else {
                    if (entry.dateUnset())
                        continue;
                    const QDate d = entry.date();
                    if (!d.isValid() || d < firstDate || d > lastDate)
                        continue;
                    at = momentOn(d);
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
