#include "ScheduleClock.h"

#include "ScheduleSpan.h"
#include "SettingsStore.h"
#include "StoreKeys.h"
#include "StoreLayout.h"
#include "StrobeDriver.h"

namespace {

// Between two saves of the last second; what a power cut can replay at the next start.
constexpr qint64 LastSecondSaveSeconds = 10 * 60;

} // namespace

ScheduleClock::ScheduleClock(OutputTable& table, const ScheduleRules& rules, SettingsStore& store,
                             const StrobeDriver& strobes, Jumped jumped)
    : m_table(table), m_store(store), m_strobes(strobes), m_jumped(std::move(jumped)), m_rules(rules)
{}

bool ScheduleClock::resumeFromStore()
{
    const QDateTime stored =
        QDateTime::fromString(m_store.read(RuleSections::Clock, RuleKeys::LastSecond), Qt::ISODate);
    if (!stored.isValid())
        return false;
    m_lastHandled = wholeSecond(stored.toLocalTime());
    return true;
}

void ScheduleClock::startAt(const QDateTime& now) { m_lastHandled = wholeSecond(now); }

void ScheduleClock::saveLastSecond()
{
    if (!m_lastHandled.isValid())
        return;
    m_store.write(RuleSections::Clock, RuleKeys::LastSecond, m_lastHandled.toUTC().toString(Qt::ISODate));
    // on disk, or the next save tries again: no tick rewrites the file for it
    if (m_store.commit())
        m_secondsSinceSave = 0;
}

void ScheduleClock::catchUp(const QDateTime& now)
{
    const QDateTime present = wholeSecond(now);
    QDateTime first = present;
    // a clock set back matches its seconds again as it passes them
    const bool later = m_lastHandled.isValid() && m_lastHandled < present;
    if (later) {
        const qint64 missed = m_lastHandled.secsTo(present);
        m_secondsSinceSave += missed;
        first = missed > CatchUpLimitSeconds ? present.addSecs(1 - CatchUpLimitSeconds) : m_lastHandled.addSecs(1);
        if (missed > 2)
            m_jumped(m_lastHandled, present, missed > CatchUpLimitSeconds);
    }
    m_lastHandled = present;
    // the present second again within it when asked: an output put under automatic control still switches
    applyScheduleSpan(m_table, m_rules, m_sun, first, present, offsetChangedAt(first));
    // counted from the seconds handled, since comparing moments costs a local conversion each
    if (m_secondsSinceSave >= LastSecondSaveSeconds)
        saveLastSecond();
    for (int n = 1; n <= OutputCount; ++n) {
        Applied& a = m_applied[n];
        a.automatic = isSet(m_table.ControlMode[n]);
        a.state = m_table.OutputState[n];
        a.on = m_table.OnTimes[n];
        a.off = m_table.OffTimes[n];
    }
}

namespace {

// The copy still shares every text of the list: nothing was written into it. (A text is written only
// after it detaches from the copy, which moves its characters.)
bool same(const SwitchingList& copy, const SwitchingList& now)
{
    for (size_t i = 1; i < now.size(); ++i)
        if (!sameCharacters(now[i], copy[i]))
            return false;
    return true;
}

} // namespace

bool ScheduleClock::presentSecondStale() const
{
    for (int n = 1; n <= OutputCount; ++n) {
        if (!isSet(m_table.ControlMode[n]))
            continue;
        const Applied& a = m_applied[n];
        if (!a.automatic || a.state != m_table.OutputState[n] || !same(a.on, m_table.OnTimes[n]) ||
            !same(a.off, m_table.OffTimes[n]))
            return true;
    }
    return false;
}

// QSettings rewrites and syncs its whole file for every change, and a strobe changes its output ten
// times a second. A change by hand, by the clock or by mail is saved in the tick that made it; what
// a running strobe flips is saved once a second.
bool ScheduleClock::saveStates(const QDateTime& now)
{
    PerOutputDouble states = m_table.OutputState;
    const bool strobeDue = !m_strobeStatesSavedAt.isValid() || qAbs(m_strobeStatesSavedAt.msecsTo(now)) >= 1000;
    bool strobing = false;
    for (int n = 1; n <= OutputCount; ++n) {
        if (!m_strobes.isStrobing(n))
            continue;
        strobing = true;
        if (!strobeDue && m_statesSaved)
            states[n] = m_savedStates[n];
    }
    if (strobing && strobeDue)
        m_strobeStatesSavedAt = now;
    // Only this tick writes the section after start-up; an unchanged one would cost a third of the tick.
    if (m_statesSaved && states == m_savedStates)
        return true;
    rewriteSection(m_store, Sections::Outputs, states);
    // on disk before it counts as saved: a switch made while the disk is full is written once it is not
    if (!m_store.commit())
        return false;
    m_savedStates = states;
    m_statesSaved = true;
    return true;
}
