#include "SwitchingEntry.h"

namespace {

// A view of the last eight characters: the clock reads 160 entries a tick, and a copy of each costs more
// than the reading.
std::optional<int> parseSecondOfDay(const QString& entry)
{
    const QStringView t = QStringView(entry).right(8);
    if (t.size() != 8 || t[2] != QLatin1Char(':') || t[5] != QLatin1Char(':'))
        return std::nullopt;
    auto two = [&t](int i) -> int {
        const QChar a = t[i], b = t[i + 1];
        if (a < QLatin1Char('0') || a > QLatin1Char('9') || b < QLatin1Char('0') || b > QLatin1Char('9'))
            return -1;
        return (a.unicode() - '0') * 10 + (b.unicode() - '0');
    };
    const int h = two(0), m = two(3), s = two(6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}

} // namespace

SwitchingEntry::SwitchingEntry(const SwitchingList& list, int slot, bool daily)
    : m_time(slotTime(list, slot)), m_date(slotDate(list, slot)), m_daily(daily), m_second(parseSecondOfDay(m_time))
{}

QDate SwitchingEntry::date() const { return dateUnset() ? QDate() : parseDateEntry(m_date); }

QTime SwitchingEntry::time() const { return m_second ? QTime::fromMSecsSinceStartOfDay(*m_second * 1000) : QTime(); }
