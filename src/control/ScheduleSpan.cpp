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

DayWindow dayWindow(const QDateTime& first, const QDateTime& last, bool afterOffsetChange)
{
    DayWindow w;
    // across a change of the UTC offset the wall clock repeats or skips an hour: ask every entry
    if (first != last && (first.secsTo(last) >= 86399 || first.offsetFromUtc() != last.offsetFromUtc()))
        return w;
    // a span that starts right after a skipped hour switches that hour's times
    if (afterOffsetChange)
        return w;
    const QTime start = first.time();
    w.everything = false;
    w.from = start.msecsSinceStartOfDay() / 1000;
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

bool offsetChangedAt(const QDateTime& moment)
{
    // offsets change on a quarter hour; any other second needs no conversion (each stats /etc/localtime)
    const QTime t = moment.time();
    return t.second() == 0 && t.minute() % 15 == 0 && moment.offsetFromUtc() != moment.addSecs(-1).offsetFromUtc();
}

void applyScheduleSpan(OutputTable& table, const ScheduleRules& rules, SunTimes& sun, const QDateTime& first,
                       const QDateTime& last, bool afterOffsetChange)
{
    if (first > last)
        return;
    const DayWindow window = dayWindow(first, last, afterOffsetChange);
    // asked only when an entry falls inside the window, which most ticks none does
    std::optional<std::pair<qint64, qint64>> bounds;
    const auto span = [&] {
        if (!bounds)
            bounds = std::pair{first.toSecsSinceEpoch(), last.toSecsSinceEpoch()};
        return *bounds;
    };
    // a skipped hour's times switch at its end, which may fall on the next date
    const QDate firstDate = window.everything ? first.date().addDays(-1) : first.date(), lastDate = last.date();

    // SunTimes keeps the last dates it was asked for: a span's entries ask it for the same day
    const auto sunSecond = [&](const QDate& d, const SunTime& t) {
        return sun.secondOfDay(d, t, rules.latitude, rules.longitude);
    };
    // A tick's span has one date: its weekday is asked once, not per entry.
    const bool oneDate = !window.everything && first.date() == lastDate;
    const quint8 lastDayBit = quint8(1u << (lastDate.dayOfWeek() - 1));
    const auto onDay = [&](const SlotRule& rule, const QDate& d) {
        return d == lastDate ? (rule.days & lastDayBit) != 0 : rule.onDay(d);
    };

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
                // a tick's span within one date: the sun's second for it decides before any day is walked
                if (sunTime.isSet() && oneDate) {
                    const std::optional<int> second = sunSecond(lastDate, sunTime);
                    if (!second || !window.contains(*second))
                        continue;
                }
                const auto momentOn = [&](const QDate& d) -> std::optional<qint64> {
                    const std::optional<int> second = sunTime.isSet() ? sunSecond(d, sunTime) : fixed;
                    if (!second || !window.contains(*second))
                        return std::nullopt;
                    const qint64 at = switchingMoment(d, *second);
                    if (at < span().first || at > span().second)
                        return std::nullopt;
                    return at;
                };
                std::optional<qint64> at;
                if (rule.days || entry.daily()) {
                    for (QDate d = lastDate; d >= firstDate && !at; d = d.addDays(-1))
                        if (!rule.days || onDay(rule, d))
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
