/*
 * Interprets and builds the texts and numbers of the output table: switching entries, output names
 * and mail intervals. Each function works from its arguments alone.
 */
#include "OutputTable.h"

#include <QDate>
#include <QtGlobal>
#include <limits>

bool isUnsetEntry(const QString& entry)
{
    if (entry == QLatin1String("0"))
        return true;
    // " 0 " and "0.0" count as unset too; an empty text fails the conversion and does not.
    bool ok = false;
    const double v = entry.trimmed().toDouble(&ok);
    return ok && v == 0.0;
}

QString timePart(const QString& entry) { return entry.right(8); }

QString defaultKeyName(int output)
{
    // "Väljund 3" has nine characters, so three blanks follow.
    return (QStringLiteral("Väljund ") + QString::number(output)).leftJustified(12, QLatin1Char(' '));
}

QString missingKeyName(int output) { return QStringLiteral("Väljund  ") + QString::number(output); }

bool isOneEntry(const QString& entry)
{
    bool ok = false;
    return entry.trimmed().toDouble(&ok) == 1.0 && ok;
}

QDate parseDateEntry(const QString& entry)
{
    const QString text = entry.trimmed();
    QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("d.M.yyyy"));
    return d;
}

int mailIntervalMinutes(int mailCheckInt)
{
    // Widened to 64 bits before the sum, which could overflow an int; row 2 gives 15 minutes, -1
    // gives 0.
    constexpr qint64 bound = 1'000'000'000;
    return int(qBound(-bound, 5 * (qint64(mailCheckInt) + 1), bound));
}

int mailIntervalSeconds(int mailCheckInt)
{
    return int(qMin<qint64>(qint64(mailIntervalMinutes(mailCheckInt)) * 60, std::numeric_limits<int>::max()));
}

QString numberText(double value) { return QString::number(value, 'g', 15); }
