/*
 * Works out when the sun rises and sets on a local date at a place. The lookups ask day(), which
 * answers from a ring of four stored days or has compute() fill the next slot. An event that does
 * not occur on the date stays empty all the way to the caller.
 */
#include "SunTimes.h"

#include <QDateTime>
#include <cmath>
#include <libnova/solar.h>

namespace {

constexpr double UnixEpochJulianDay = 2440587.5;

// Julian days begin at noon UTC: 2440588.0 is half a day past the constant and gives 43200.
qint64 secondsFromJulianDay(double jd) { return qint64(std::llround((jd - UnixEpochJulianDay) * 86400.0)); }

int localSecondOfDay(qint64 at)
{
    const QTime t = QDateTime::fromSecsSinceEpoch(at).time();
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}

} // namespace

// libnova answers for the UTC day of the Julian day given, which for a place far east or west is not the
// local date: the day before and after are asked too, and the event on the local date is kept.
SunTimes::Day SunTimes::compute(const QDate& date, double latitude, double longitude)
{
    Day day;
    day.date = date;
    day.latitude = latitude;
    day.longitude = longitude;
    ln_lnlat_posn observer{longitude, latitude};
    const qint64 noon = QDateTime(date, QTime(12, 0)).toSecsSinceEpoch();
    // The first answer that falls on the date is kept. At UTC+12 a 06:00 sunrise is 18:00 UTC of
    // the day before, so the pass with -1 finds it.
    for (int shift : {0, -1, 1}) {
        const double jd = UnixEpochJulianDay + double(noon + shift * 86400) / 86400.0;
        ln_rst_time rst{};
        if (ln_get_solar_rst(jd, &observer, &rst) != 0)
            continue; // the sun stays above or below the horizon all that day
        for (auto [value, slot] : {std::pair{rst.rise, &day.rise}, std::pair{rst.set, &day.set}}) {
            const qint64 at = secondsFromJulianDay(value);
            if (!*slot && QDateTime::fromSecsSinceEpoch(at).date() == date)
                *slot = at;
        }
    }
    if (day.rise)
        day.riseSecond = localSecondOfDay(*day.rise);
    if (day.set)
        day.setSecond = localSecondOfDay(*day.set);
    return day;
}

const SunTimes::Day& SunTimes::day(const QDate& date, double latitude, double longitude)
{
    // Unused slots hold an invalid date, which an invalid request at 0, 0 would match without the
    // isValid() test.
    for (const Day& d : m_days)
        if (d.date == date && d.latitude == latitude && d.longitude == longitude && date.isValid())
            return d;
    // A miss overwrites the slot filled longest ago, so a reference returned earlier can change;
    // the callers here read theirs before asking again.
    Day& slot = m_days[m_next];
    m_next = (m_next + 1) % m_days.size();
    slot = compute(date, latitude, longitude);
    return slot;
}

std::optional<qint64> SunTimes::moment(const QDate& date, SunTime::Event event, double latitude, double longitude)
{
    const Day& d = day(date, latitude, longitude);
    return event == SunTime::Event::Sunrise ? d.rise : event == SunTime::Event::Sunset ? d.set : std::nullopt;
}

std::optional<int> SunTimes::secondOfDay(const QDate& date, SunTime::Event event, double latitude, double longitude)
{
    const Day& d = day(date, latitude, longitude);
    return event == SunTime::Event::Sunrise  ? d.riseSecond
           : event == SunTime::Event::Sunset ? d.setSecond
                                             : std::nullopt;
}

std::optional<int> SunTimes::secondOfDay(const QDate& date, const SunTime& sun, double latitude, double longitude)
{
    const std::optional<int> base = secondOfDay(date, sun.event, latitude, longitude);
    if (!base)
        return std::nullopt;
    // A sunset at 23:50 is 85800; an offset of 20 minutes gives 87000, past the last second 86399,
    // so the answer is none.
    const int second = *base + sun.offsetMinutes * 60;
    if (second < 0 || second >= 86400)
        return std::nullopt;
    return second;
}
