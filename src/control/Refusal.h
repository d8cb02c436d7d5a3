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
};
