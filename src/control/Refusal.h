#pragma once

#include <QString>

// Why a rule did not take what a dialog handed it, and the message box the dialog shows for it (with a
// beep and the critical icon). The dialog stays open.
struct Refusal {
    enum class Reason {
        FirstAddressEmpty,
        PortNotActivated,
        KeywordEmpty,
        KeyNameTooLong,
        StrobeOnOutOfRange,
        StrobeOffOutOfRange,
        MaxOnTimeInvalid,
        LocationInvalid,
    };

    Reason reason;
    QString title;
    QString text;

    // Why an output without switching times cannot go to automatic control, whoever asked.
    static QString automaticNeedsTimesText()
    {
        return QStringLiteral("Automaatreziimi siirdumiseks peavad sisse- ja väljalülitumisajad olema defineeritud. "
                              "Jätkan käsitsijuhtimisel!");
    }
};
