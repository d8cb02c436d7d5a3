#pragma once

#include "ScheduleRules.h"

#include <QDate>
#include <array>
#include <optional>

// Sunrise and sunset of a local date at a place, as the local wall clock's second of the day; none on a
// day of polar day or night. libnova (Meeus' rise/set with the standard horizon of −50′) does the
// astronomy. The last few dates asked are kept: the clock asks 160 times a tick for the same day, and a
// catch-up walks two.
class SunTimes {
public:
    std::optional<int> secondOfDay(const QDate& date, SunTime::Event event, double latitude, double longitude);
    // The moment of the event on that local date (seconds since the epoch), or none.
    std::optional<qint64> moment(const QDate& date, SunTime::Event event, double latitude, double longitude);
    // The sun-relative time with its offset; none when the day has no such event or the offset leaves
    // the day.
    std::optional<int> secondOfDay(const QDate& date, const SunTime& sun, double latitude, double longitude);

private:
    struct Day {
        QDate date;
        double latitude = 0, longitude = 0;
        std::optional<qint64> rise, set;
        std::optional<int> riseSecond, setSecond;
    };
    const Day& day(const QDate& date, double latitude, double longitude);
    static Day compute(const QDate& date, double latitude, double longitude);

    std::array<Day, 4> m_days{};
    size_t m_next = 0;
};
