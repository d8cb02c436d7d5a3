#pragma once

#include "OutputTable.h"

#include <QDate>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cmath>
#include <optional>

class SettingsStore;

// A time of day that follows the sun: the day's sunrise or sunset, moved by whole minutes.
struct SunTime {
    enum class Event { None, Sunrise, Sunset };
    Event event = Event::None;
    int offsetMinutes = 0;

    bool isSet() const { return event != Event::None; }
    bool operator==(const SunTime&) const = default;
};

// What a slot adds to its switching entries: the weekdays it switches on (bit 0 Monday .. bit 6 Sunday;
// none means the entries' dates and the daily flag decide) and a sun-relative time for either side.
struct SlotRule {
    quint8 days = 0;
    SunTime on;
    SunTime off;

    bool onDay(const QDate& date) const { return days & (1u << (date.dayOfWeek() - 1)); }
    bool operator==(const SlotRule&) const = default;
};

inline constexpr int MaxOnTimeLimitSeconds = 24 * 60 * 60;

// A place on the globe: anything else would leave every sun-relative time unset without saying why.
inline bool validPlace(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && qAbs(latitude) <= 90 && qAbs(longitude) <= 180;
}
inline constexpr double DefaultLatitude = 59.437; // Tallinn
inline constexpr double DefaultLongitude = 24.754;
inline constexpr int SunOffsetLimitMinutes = 720;

// The schedule's rules beyond the switching entries, per output and slot, and where the sun is watched.
struct ScheduleRules {
    std::array<std::array<SlotRule, SlotCount + 1>, OutputCount + 1> slotRules{};
    PerOutputInt maxOnSeconds{}; // 0: no limit
    double latitude = DefaultLatitude;
    double longitude = DefaultLongitude;

    const SlotRule& slot(int output, int k) const { return slotRules[output][k]; }
    // Any slot of the output names a sun-relative on-time (it counts as a set on-time).
    bool hasSunOnTime(int output) const;
    bool operator==(const ScheduleRules&) const = default;
};

// Key number of slot k of output N in the rule sections.
constexpr int slotKeyNumber(int output, int slot) { return slot + SlotCount * (output - 1); }

// "1111100": Monday to Sunday.
QString weekdaysText(quint8 days);
// Seven "0"/"1"; anything else reads as no weekday rule.
quint8 parseWeekdays(const QString& text);
// "päikesetõus", "päikeseloojang+15", "päikesetõus-30"; empty for none.
QString sunTimeText(const SunTime& sun);
// The stored form back; nullopt for a text that is none of them or an offset beyond 12 h.
std::optional<SunTime> parseSunTime(const QString& text);
// "15m", "2h", "90s", "90": seconds, 1 s to 24 h; nullopt otherwise.
std::optional<int> parseDuration(const QString& text);
// The duration as parseDuration reads it back, in its largest whole unit: "2h", "15m", "90s".
QString durationInput(int seconds);
// The duration as a person reads it: "2 h 5 min", "15 min", "45 s".
QString durationText(qint64 seconds);

// The rule sections read as start-up reads them; missing keys give no rule, bad ones too.
ScheduleRules loadScheduleRules(SettingsStore& store);
// The rule sections rewritten; a rule that is not set writes no key, so a store without rules stays so.
void saveScheduleRules(SettingsStore& store, const ScheduleRules& rules);
