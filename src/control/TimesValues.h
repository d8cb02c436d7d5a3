#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

// One switching slot as the switching-times dialog's pickers hold it.
struct SlotValues {
    QTime onTime;
    QDate onDate;
    QTime offTime;
    QDate offDate;
    bool daily = false;

    bool operator==(const SlotValues&) const = default;
};

// What the switching-times dialog hands over on "Sobib": the texts as typed.
struct TimesValues {
    QString keyName;
    QString strobeOnText;
    QString strobeOffText;
    // The longest on-time as typed ("15m"; empty for none) and the sun's place in degrees; nullopt
    // leaves them as they are.
    std::optional<QString> maxOnText = std::nullopt;
    std::optional<QString> latitudeText = std::nullopt;
    std::optional<QString> longitudeText = std::nullopt;
};

// The number at the start of a duration text: blanks skipped, digits with an optional decimal point;
// 0 when the text starts with no number ("150ms" reads 150).
double leadingNumber(const QString& text);
