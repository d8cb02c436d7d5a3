/*
 * Turns the schedule's extra rules into stored text and back, and formats and parses durations for
 * input and display. loadScheduleRules builds a whole rule set from the store through tolerant
 * parsers, so an unusable text becomes an unset rule instead of an error. saveScheduleRules goes
 * the other way with the matching text writers, after it has emptied the sections it rewrites. No
 * rule is kept here between calls: the store comes in as a parameter and the caller holds the
 * loaded rules.
 */
#include "ScheduleRules.h"

#include "SettingsStore.h"
#include "StoreKeys.h"
#include "StoreLayout.h"

#include <QRegularExpression>
#include <cmath>

namespace {

// These words are part of the stored text, and the pattern in parseSunTime spells them out again:
// a change here must be made there too, or saved times no longer read back.
const QString sunriseWord = QStringLiteral("päikesetõus");
const QString sunsetWord = QStringLiteral("päikeseloojang");

} // namespace

bool ScheduleRules::hasSunOnTime(int output) const
{
    for (int k = 1; k <= SlotCount; ++k)
        if (slotRules[output][k].on.isSet())
            return true;
    return false;
}

QString weekdaysText(quint8 days)
{
    // Bit 0 comes out first, so 31 (bits 0 to 4) gives "1111100".
    QString text;
    for (int d = 0; d < 7; ++d)
        text += (days & (1u << d)) ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

quint8 parseWeekdays(const QString& text)
{
    // A missing key reads as empty text and ends here as 0, the same value that "0000000" gives.
    if (text.size() != 7)
        return 0;
    quint8 days = 0;
    for (int d = 0; d < 7; ++d) {
        if (text[d] == QLatin1Char('1'))
            days |= quint8(1u << d);
        else if (text[d] != QLatin1Char('0'))
            return 0;
    }
    return days;
}

QString sunTimeText(const SunTime& sun)
{
    if (!sun.isSet())
        return {};
    QString text = sun.event == SunTime::Event::Sunrise ? sunriseWord : sunsetWord;
    // A negative number brings its own sign, so only the plus is added; an offset of 0 leaves the
    // bare word.
    if (sun.offsetMinutes > 0)
        text += QLatin1Char('+') + QString::number(sun.offsetMinutes);
    else if (sun.offsetMinutes < 0)
        text += QString::number(sun.offsetMinutes);
    return text;
}

std::optional<SunTime> parseSunTime(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(päikesetõus|päikeseloojang)(?:([+-])(\\d{1,3}))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    SunTime sun;
    sun.event = m.captured(1) == sunriseWord ? SunTime::Event::Sunrise : SunTime::Event::Sunset;
    if (m.hasCaptured(3)) {
        // Three digits can hold up to 999, hence the check: 720 passes, and 721 rejects the whole
        // text.
        const int minutes = m.captured(3).toInt();
        if (minutes > SunOffsetLimitMinutes)
            return std::nullopt;
        sun.offsetMinutes = m.captured(2) == QLatin1String("-") ? -minutes : minutes;
    }
    return sun;
}

std::optional<int> parseDuration(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,6})\\s*([smh]?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 unit = m.captured(2) == QLatin1String("h") ? 3600 : m.captured(2) == QLatin1String("m") ? 60 : 1;
    // Computed in 64 bits because six digits of hours, 999999 × 3600 = 3599996400, would overflow
    // an int before the range check could refuse them.
    const qint64 seconds = m.captured(1).toLongLong() * unit;
    if (seconds < 1 || seconds > MaxOnTimeLimitSeconds)
        return std::nullopt;
    return int(seconds);
}

QString durationInput(int seconds)
{
    // Only exact multiples take the larger unit, so no seconds are lost: 5400 gives "90m", not
    // "1h". 0 would come out as "0h", which parseDuration refuses.
    if (seconds % 3600 == 0)
        return QString::number(seconds / 3600) + QLatin1Char('h');
    if (seconds % 60 == 0)
        return QString::number(seconds / 60) + QLatin1Char('m');
    return QString::number(seconds) + QLatin1Char('s');
}

QString durationText(qint64 seconds)
{
    // 7500 splits into 2, 5 and 0 and reads "2 h 5 min"; zero parts are dropped, except that 0
    // itself still gives "0 s".
    const qint64 h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    QStringList parts;
    if (h)
        parts << QStringLiteral("%1 h").arg(h);
    if (m)
        parts << QStringLiteral("%1 min").arg(m);
    if (s || parts.isEmpty())
        parts << QStringLiteral("%1 s").arg(s);
    return parts.join(QLatin1Char(' '));
}

ScheduleRules loadScheduleRules(SettingsStore& store)
{
    ScheduleRules rules;
    for (int n = 1; n <= OutputCount; ++n) {
        for (int k = 1; k <= SlotCount; ++k) {
            const int number = slotKeyNumber(n, k);
            SlotRule& r = rules.slotRules[n][k];
            r.days = parseWeekdays(store.read(RuleSections::Weekdays, numberedKey(RuleKeys::Days, number)));
            r.on = parseSunTime(store.read(RuleSections::SunTimes, numberedKey(RuleKeys::SunOn, number)))
                       .value_or(SunTime{});
            r.off = parseSunTime(store.read(RuleSections::SunTimes, numberedKey(RuleKeys::SunOff, number)))
                        .value_or(SunTime{});
        }
        // A missing or unusable entry reads as 0, and a number outside 1 to 86400 becomes 0 as
        // well. The section's name doubles as the key prefix.
        const int limit = readNumber(store, RuleSections::MaxOnTime, numberedKey(RuleSections::MaxOnTime, n), 0);
        rules.maxOnSeconds[n] = limit >= 1 && limit <= MaxOnTimeLimitSeconds ? limit : 0;
    }
    // Latitude and longitude count only as a pair: if either is missing or not a number, both keep
    // their defaults.
    bool latOk = false, lonOk = false;
    const double lat = store.read(RuleSections::Location, RuleKeys::Latitude).toDouble(&latOk);
    const double lon = store.read(RuleSections::Location, RuleKeys::Longitude).toDouble(&lonOk);
    // a place off the globe would leave every sun-relative time unset without saying why
    if (latOk && lonOk && validPlace(lat, lon)) {
        rules.latitude = lat;
        rules.longitude = lon;
    }
    return rules;
}

void saveScheduleRules(SettingsStore& store, const ScheduleRules& rules)
{
    // Emptied before the writes, so that a rule now unset leaves no old key behind; the other
    // order would remove the new values as well.
    store.deleteSection(RuleSections::Weekdays);
    store.deleteSection(RuleSections::SunTimes);
    store.deleteSection(RuleSections::MaxOnTime);
    for (int n = 1; n <= OutputCount; ++n)
        for (int k = 1; k <= SlotCount; ++k) {
            const SlotRule& r = rules.slotRules[n][k];
            const int number = slotKeyNumber(n, k);
            if (r.days)
                store.write(RuleSections::Weekdays, numberedKey(RuleKeys::Days, number), weekdaysText(r.days));
            if (r.on.isSet())
                store.write(RuleSections::SunTimes, numberedKey(RuleKeys::SunOn, number), sunTimeText(r.on));
            if (r.off.isSet())
                store.write(RuleSections::SunTimes, numberedKey(RuleKeys::SunOff, number), sunTimeText(r.off));
        }
    for (int n = 1; n <= OutputCount; ++n)
        if (rules.maxOnSeconds[n] > 0)
            store.write(RuleSections::MaxOnTime, numberedKey(RuleSections::MaxOnTime, n),
                        QString::number(rules.maxOnSeconds[n]));
    // The location section is not deleted above, so a move back to the default place has to
    // overwrite the coordinates stored earlier. With no latitude stored, the default place is not
    // written.
    const bool defaultPlace = rules.latitude == DefaultLatitude && rules.longitude == DefaultLongitude;
    if (!defaultPlace || !store.read(RuleSections::Location, RuleKeys::Latitude).isEmpty()) {
        store.write(RuleSections::Location, RuleKeys::Latitude, QString::number(rules.latitude, 'g', 10));
        store.write(RuleSections::Location, RuleKeys::Longitude, QString::number(rules.longitude, 'g', 10));
    }
}
