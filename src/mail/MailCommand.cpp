#include "MailCommand.h"

#include <array>
#include <cstring>

namespace {

using Kind = MailCommand::Kind;

// "characters from..to" of a command, counted from 1; shorter when the command is shorter.
QString chars(const QString& command, int from, int count) { return command.mid(from - 1, count); }

enum class Digit { Any, Zero, AboveZero };

// An action from character 10 on, in either form: separator and action are written independently.
struct Action {
    const char* underscore;
    const char* hyphen;
    Digit digit;
    Kind kind;
};

// Tried in this order, the first that fits wins: "_SISSE" with digit 0 takes "KOORMUS_0_SISSE_KOHE"
// before the immediate form does, and "-SISSE-KOHE" is read as an on-time "KOHE".
constexpr std::array<Action, 8> actions{{
    {"_SISSE", "-SISSE", Digit::Zero, Kind::AllOn},
    {"_VALJA", "-VALJA", Digit::Zero, Kind::AllOff},
    {"_SISSE_KOHE", "-SISSE_KOHE", Digit::Any, Kind::OnNow},
    {"_VALJA_KOHE", "-VALJA_KOHE", Digit::Any, Kind::OffNow},
    {"_SISSE_", "-SISSE-", Digit::AboveZero, Kind::AddOnTime},
    {"_VALJA_", "-VALJA-", Digit::AboveZero, Kind::AddOffTime},
    {"_AUTO", "-AUTO", Digit::Any, Kind::Automatic},
    {"_KASI", "-KASI", Digit::Any, Kind::Manual},
}};

MailCommand command(Kind kind, int output = 0)
{
    MailCommand c;
    c.kind = kind;
    c.output = output;
    return c;
}

bool fits(const Action& action, const QString& word, int n)
{
    if ((action.digit == Digit::Zero && n != 0) || (action.digit == Digit::AboveZero && n <= 0))
        return false;
    const QString part = chars(word, 10, int(std::strlen(action.underscore)));
    return part == QLatin1String(action.underscore) || part == QLatin1String(action.hyphen);
}

} // namespace

MailCommand parseMailCommand(const QString& commandWord)
{
    const QString& word = commandWord;
    if (word == QLatin1String("LOGI"))
        return command(Kind::LogReport);
    if (word == QLatin1String("SEISUND"))
        return command(Kind::StatusReport);
    if (word == QLatin1String("AJAD"))
        return command(Kind::TimesReport);
    if (chars(word, 1, 7) != QLatin1String("KOORMUS"))
        return command(Kind::Ignored);
    const QString separator = chars(word, 8, 1);
    if (separator != QLatin1String("_") && separator != QLatin1String("-"))
        return command(Kind::NotUnderstood);
    // QChar::isDigit takes other scripts' digits too; only 0..9 name an output
    const QChar digit = word.size() >= 9 ? word.at(8) : QChar();
    const int n = digit >= QLatin1Char('0') && digit <= QLatin1Char('9') ? digit.unicode() - '0' : 0;
    for (const Action& action : actions) {
        if (!fits(action, word, n))
            continue;
        MailCommand parsed = command(action.kind, n);
        if (action.kind == Kind::AddOnTime || action.kind == Kind::AddOffTime) {
            parsed.time = chars(word, 17, 8);
            parsed.date = chars(word, 26, 10);
        }
        return parsed;
    }
    return command(Kind::NoAction, n);
}
