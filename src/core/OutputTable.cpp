#include "OutputTable.h"

bool isUnsetEntry(const QString& entry)
{
    if (entry == QLatin1String("0"))
        return true;
    bool ok = false;
    const double v = entry.trimmed().toDouble(&ok);
    return ok && v == 0.0;
}

QString timePart(const QString& entry) { return entry.right(8); }

QString defaultKeyName(int output)
{
    return (QStringLiteral("Väljund ") + QString::number(output)).leftJustified(12, QLatin1Char(' '));
}

QString missingKeyName(int output) { return QStringLiteral("Väljund  ") + QString::number(output); }
