/*
 * Puts seconds after the minutes of the locale's short time format where missing: "hh:mm" becomes
 * "hh:mm:ss".
 */
#include "LocaleFormats.h"

#include <QLocale>

QString timeFormatWithSeconds()
{
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        const int minutes = int(format.lastIndexOf(QLatin1String("mm")));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return format;
}
