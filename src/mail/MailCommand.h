#pragma once

#include <QString>

// One command word of a mail body, as the executor reads it. The word is in capitals already.
struct MailCommand {
    enum class Kind {
        LogReport,     // LOGI
        StatusReport,  // SEISUND
        TimesReport,   // AJAD
        Ignored,       // not an output command: listed and logged, nothing else
        NotUnderstood, // KOORMUS without a separator: the scan of the body stops
        AllOn,
        AllOff,
        OnNow,
        OffNow,
        AddOnTime,
        AddOffTime,
        Automatic,
        Manual,
        NoAction, // an output command whose action fits no form
    };

    Kind kind = Kind::Ignored;
    // The digit of character 9 of an output command (AllOn to NoAction), 0 for anything but an ASCII
    // digit, and 0 for the other kinds. Kept as written (9, or 0 where one output is meant) so that
    // the executor can refuse the output it names.
    int output = 0;
    // Characters 17..24 and 26..35 of an add-time command as they stand: shorter or empty for a
    // shorter word, never checked here.
    QString time;
    QString date;

    // A report asks for a reply only: no confirmation follows it.
    bool isReport() const { return kind == Kind::LogReport || kind == Kind::StatusReport || kind == Kind::TimesReport; }
    bool operator==(const MailCommand&) const = default;
};

MailCommand parseMailCommand(const QString& commandWord);
