#include "OnTimeLimits.h"

#include "SettingsStore.h"
#include "StoreKeys.h"
#include "StoreLayout.h"
#include "StrobeDriver.h"

OnTimeLimits::OnTimeLimits(OutputTable& table, const ScheduleRules& rules, SettingsStore& store, StrobeDriver& strobes)
    : m_table(table), m_rules(rules), m_store(store), m_strobes(strobes)
{}

bool OnTimeLimits::restore()
{
    bool any = false;
    for (int n = 1; n <= OutputCount; ++n) {
        const QString text = m_store.read(RuleSections::OffDeadlines, numberedKey(RuleKeys::OffDeadline, n));
        const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
        m_deadline[n] = at.isValid() ? at.toUTC() : QDateTime();
        any = any || at.isValid();
    }
    return any;
}

// A strobing output counts as on from its first flip until its strobe ends: its flips are no new start.
bool OnTimeLimits::onNow(int output) const
{
    return isSet(m_table.OutputState[output]) || m_strobes.isStrobing(output);
}

bool OnTimeLimits::enforce(const QDateTime& now)
{
    // no limit and no running time, as in most stores: nothing to convert or compare
    bool any = false;
    for (int n = 1; n <= OutputCount && !any; ++n)
        any = m_rules.maxOnSeconds[n] > 0 || m_deadline[n].isValid();
    if (!any)
        return false;
    const QDateTime utc = now.toUTC();
    bool switched = false, changed = false;
    for (int n = 1; n <= OutputCount; ++n) {
        const int limit = m_rules.maxOnSeconds[n];
        if (!onNow(n)) {
            if (m_deadline[n].isValid()) {
                m_deadline[n] = QDateTime();
                changed = true;
            }
            continue;
        }
        if (!m_deadline[n].isValid()) {
            if (limit == 0)
                continue;
            m_deadline[n] = utc.addSecs(limit);
            changed = true;
        }
        if (utc < m_deadline[n])
            continue;
        m_strobes.stop(n);
        m_table.OutputMode[n] = 0;
        m_table.OutputState[n] = 0;
        m_deadline[n] = QDateTime();
        switched = changed = true;
    }
    if (changed)
        storeDeadlines();
    return switched;
}

void OnTimeLimits::switchOnFor(int output, int seconds, const QDateTime& now)
{
    m_deadline[output] = now.toUTC().addSecs(seconds);
    storeDeadlines();
}

std::optional<qint64> OnTimeLimits::remainingSeconds(int output, const QDateTime& now) const
{
    if (!m_deadline[output].isValid() || !onNow(output))
        return std::nullopt;
    // rounded up: "1 s" is shown until the moment it goes off
    return qMax<qint64>(0, (now.toUTC().msecsTo(m_deadline[output]) + 999) / 1000);
}

// Written only when a moment is set or ends; the tick's save of the states commits it with them.
void OnTimeLimits::storeDeadlines()
{
    m_store.deleteSection(RuleSections::OffDeadlines);
    for (int n = 1; n <= OutputCount; ++n)
        if (m_deadline[n].isValid())
            m_store.write(RuleSections::OffDeadlines, numberedKey(RuleKeys::OffDeadline, n),
                          m_deadline[n].toString(Qt::ISODate));
}
