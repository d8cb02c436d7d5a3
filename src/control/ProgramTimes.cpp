/*
 * Carries out the edits of the switching-times dialog and answers its questions about coming
 * switches and sun times. Modes, slots and rules change in memory at once, and applyTimes() later
 * writes them to the store. That method works in stages: the name, the on-time limit and the place
 * are checked before anything is written, but the strobe times only after the name, switching
 * times and rules are stored. A late refusal therefore keeps the earlier stages.
 */
#include "Clock.h"
#include "Program.h"
#include "StoreLayout.h"
#include "StrobeDriver.h"
#include "SunTimes.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

const QString settingsError = QStringLiteral("Sorviku seadete viga...");

QString timeText(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }
QString dateText(const QDate& date) { return date.toString(QStringLiteral("dd.MM.yyyy")); }

} // namespace

// Reads an unsigned decimal number at the start of the text and ignores what follows: "250 ms"
// gives 250, ".5" gives 0.5 and "1,5" gives 1. Empty text, a leading sign or a letter gives 0, so
// the caller's range check has to decide whether 0 is acceptable.
double leadingNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

void Program::setOutputMode(int output, bool strobe)
{
    const Change change(*this);
    // Only the table changes here; applyTimes() stores the mode and calls startStrobingOutputs().
    m_table.OutputMode[output] = strobe ? 1 : 0;
}

// The clock matches a dated time only on its own day.
bool Program::slotNeverSwitches(const SlotValues& v) const
{
    const QDate today = m_clock.now().date();
    // One past date is enough: on yesterday and off tomorrow gives true. Whole days are compared,
    // so a time earlier today does not count as past.
    return !v.daily && (v.onDate < today || v.offDate < today);
}

void Program::saveSlot(int output, int slot, const SlotValues& v)
{
    const Change change(*this);
    SwitchingList& on = m_table.OnTimes[output];
    SwitchingList& off = m_table.OffTimes[output];
    slotTime(on, slot) = timeText(v.onTime);
    slotDate(on, slot) = dateText(v.onDate);
    slotTime(off, slot) = timeText(v.offTime);
    slotDate(off, slot) = dateText(v.offDate);
    // The daily flag belongs to a whole list, not to a slot: saving one slot sets the repeat for
    // every slot of this output, in both lists.
    const QString daily = v.daily ? QStringLiteral("1") : QStringLiteral("0");
    dailyFlag(on) = daily;
    dailyFlag(off) = daily;
}

// Only the on list's daily flag ends: the off list keeps its own.
void Program::deleteSlot(int output, int slot)
{
    const Change change(*this);
    SwitchingList& on = m_table.OnTimes[output];
    SwitchingList& off = m_table.OffTimes[output];
    // The slot is blanked in place, so the other slots keep their numbers.
    slotTime(on, slot) = slotDate(on, slot) = slotTime(off, slot) = slotDate(off, slot) = QStringLiteral("0");
    dailyFlag(on) = QStringLiteral("0");
}

QList<ComingSwitch> Program::comingSwitches(int output, int count)
{
    // Works from the table and rules in memory, so edits that are not yet stored already show in
    // the result.
    return nextSwitchings(m_table, m_rules, m_sunForViews, output, m_clock.now(), count);
}

std::optional<int> Program::sunSecondToday(const SunTime& sun)
{
    // The place comes from m_rules, so coordinates typed in the dialog count only once
    // applyTimes() has accepted them.
    return m_sunForViews.secondOfDay(m_clock.now().date(), sun, m_rules.latitude, m_rules.longitude);
}

void Program::setSlotRule(int output, int slot, const SlotRule& rule)
{
    const Change change(*this);
    m_rules.slotRules[output][slot] = rule;
}

std::optional<Refusal> Program::applyTimes(int output, const TimesValues& v)
{
    const Change change(*this);
    OutputTable& t = m_table;
    const int n = output;
    m_mailSections.clear(); // this rewrites the mail sections too

    // A name of exactly KeyNameLength passes; shorter ones are padded below.
    if (v.keyName.size() > KeyNameLength)
        return Refusal{Refusal::Reason::KeyNameTooLong, settingsError,
                       QStringLiteral("Klahvi nimi pikem kui 12 sümbolit !")};
    // the rules' own fields are checked before anything is written, as the name is
    std::optional<int> maxOn;
    // An absent text leaves the limit alone, a blank one clears it to 0, and anything else must
    // parse as a duration.
    if (v.maxOnText && !v.maxOnText->trimmed().isEmpty()) {
        maxOn = parseDuration(*v.maxOnText);
        if (!maxOn)
            return Refusal{Refusal::Reason::MaxOnTimeInvalid, settingsError,
                           QStringLiteral("Vale väljalülituse aeg: kirjuta näiteks 90s, 15m või 2h (1 sekund kuni 24 "
                                          "tundi) või jäta tühjaks")};
    }
    std::optional<std::pair<double, double>> place;
    // If either coordinate is given, both must be valid: a missing one is read as empty text and
    // refused. The comma becomes a point because the C locale expects one, so "59,437" is read as
    // 59.437.
    if (v.latitudeText || v.longitudeText) {
        bool latOk = false, lonOk = false;
        const double lat =
            QLocale::c().toDouble(v.latitudeText.value_or(QString()).trimmed().replace(',', '.'), &latOk);
        const double lon =
            QLocale::c().toDouble(v.longitudeText.value_or(QString()).trimmed().replace(',', '.'), &lonOk);
        if (!latOk || !lonOk || !validPlace(lat, lon))
            return Refusal{Refusal::Reason::LocationInvalid, settingsError,
                           QStringLiteral("Vale asukoht: laiuskraad peab olema -90 kuni 90 ja pikkuskraad -180 kuni "
                                          "180 (näiteks 59,437 ja 24,754)")};
        place = {lat, lon};
    }
    // All refusals above return before this point, so they leave the table, the rules and the
    // store untouched.
    if (v.maxOnText)
        m_rules.maxOnSeconds[n] = maxOn.value_or(0);
    if (place) {
        m_rules.latitude = place->first;
        m_rules.longitude = place->second;
    }

    t.KeyName[n] = v.keyName.leftJustified(KeyNameLength, QLatin1Char(' '));
    rewriteSection(m_store, Sections::Names, t.KeyName);

    rewriteTimes(m_store, Sections::OnTimes, Keys::OnTime, t.OnTimes);
    // Off times alone do not count as switching times, but a sun-relative on time does. With no on
    // time at all the output also drops to manual control, matching setAutomatic(), which refuses
    // an output without times; otherwise its control mode stays as it was.
    bool anyOn = false;
    for (int i = 1; i <= EntriesPerList; ++i)
        anyOn = anyOn || !isUnsetEntry(t.OnTimes[n][i]);
    anyOn = anyOn || m_rules.hasSunOnTime(n);
    if (!anyOn) {
        t.TimesDefined[n] = 0;
        t.ControlMode[n] = 0;
    } else {
        t.TimesDefined[n] = 1;
    }
    rewriteTimes(m_store, Sections::OffTimes, Keys::OffTime, t.OffTimes);
    // Must follow the changes to the limit and the place above; it also stores what setSlotRule()
    // changed earlier.
    saveRulesIfChanged();

    // Both bounds are themselves allowed. The sections for defined times, mode and control are
    // written only after both strobe times have passed.
    const double onMs = leadingNumber(v.strobeOnText);
    if (onMs < StrobeMinMs || onMs > StrobeMaxMs)
        return Refusal{Refusal::Reason::StrobeOnOutOfRange, settingsError,
                       QStringLiteral("Vale strobolambi põlemise aeg")};
    t.StrobeOnMs[n] = onMs;
    rewriteSection(m_store, Sections::StrobeOn, t.StrobeOnMs);
    m_strobes->setOnIntervals();

    // A refusal here keeps the new on-interval, which is already stored and handed to the strobes.
    const double offMs = leadingNumber(v.strobeOffText);
    if (offMs < StrobeMinMs || offMs > StrobeMaxMs)
        return Refusal{Refusal::Reason::StrobeOffOutOfRange, settingsError,
                       QStringLiteral("Vale strobolambi kustunud oleku aeg")};
    t.StrobeOffMs[n] = offMs;
    rewriteSection(m_store, Sections::StrobeOff, t.StrobeOffMs);

    rewriteSection(m_store, Sections::Defined, t.TimesDefined);
    rewriteSection(m_store, Sections::Mode, t.OutputMode);
    m_strobes->startStrobingOutputs();
    rewriteSection(m_store, Sections::Control, t.ControlMode);
    return std::nullopt;
}
