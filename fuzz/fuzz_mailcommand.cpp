// The command word grammar: any text between brackets, in capitals as the executor takes it.
#include "FuzzCheck.h"
#include "MailCommand.h"

#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

using Kind = MailCommand::Kind;

// Checks parseMailCommand against a second statement of its grammar: the fuzzer's bytes become an
// upper-case word, simple string tests predict whether it is a report, ignored, not understood or
// an output command, and for the last the table of forms confirms which action was chosen.
bool isAddTime(Kind kind) { return kind == Kind::AddOnTime || kind == Kind::AddOffTime; }

// The actions in the order they are tried, with the digit they need (-1: any, 0: zero, 1: above zero).
struct Form {
    Kind kind;
    const char* underscore;
    const char* hyphen;
    int digit;
};
// Order decides where prefixes overlap: KOORMUS_3_SISSE_KOHE also fits "_SISSE_" but must be
// OnNow, while with digit 0 AllOn comes first and takes it.
constexpr Form forms[] = {
    {Kind::AllOn, "_SISSE", "-SISSE", 0},
    {Kind::AllOff, "_VALJA", "-VALJA", 0},
    {Kind::OnNow, "_SISSE_KOHE", "-SISSE_KOHE", -1},
    {Kind::OffNow, "_VALJA_KOHE", "-VALJA_KOHE", -1},
    {Kind::AddOnTime, "_SISSE_", "-SISSE-", 1},
    {Kind::AddOffTime, "_VALJA_", "-VALJA-", 1},
    {Kind::Automatic, "_AUTO", "-AUTO", -1},
    {Kind::Manual, "_KASI", "-KASI", -1},
};

bool fits(const Form& form, QStringView action, int n)
{
    if ((form.digit == 0 && n != 0) || (form.digit == 1 && n == 0))
        return false;
    // Only the start has to match, so trailing text doesn't stop a form from fitting.
    return action.startsWith(QLatin1String(form.underscore)) || action.startsWith(QLatin1String(form.hyphen));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString word = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).toUpper();
    const MailCommand command = parseMailCommand(word);
    FUZZ_CHECK(parseMailCommand(word) == command);
    FUZZ_CHECK(command.output >= 0 && command.output <= 9);

    const bool report =
        word == QLatin1String("LOGI") || word == QLatin1String("SEISUND") || word == QLatin1String("AJAD");
    FUZZ_CHECK(command.isReport() == report);
    const bool koormus = word.startsWith(QLatin1String("KOORMUS"));
    FUZZ_CHECK((command.kind == Kind::Ignored) == (!report && !koormus));
    const bool separated = word.size() >= 8 && (word.at(7) == QLatin1Char('_') || word.at(7) == QLatin1Char('-'));
    FUZZ_CHECK((command.kind == Kind::NotUnderstood) == (koormus && !separated));

    if (isAddTime(command.kind)) {
        // KOORMUS_3_SISSE_ fills positions 0 to 15, so the time is 16 to 23 and, after one
        // separator, the date 25 to 34; a shorter word gives shorter or empty strings.
        FUZZ_CHECK(command.time == word.mid(16, 8) && command.date == word.mid(25, 10));
    } else {
        FUZZ_CHECK(command.time.isEmpty() && command.date.isEmpty());
    }
    if (!koormus || !separated) {
        FUZZ_CHECK(command.output == 0);
        return 0;
    }

    // an output command: the digit, then the first action that fits
    const QChar digit = word.size() > 8 ? word.at(8) : QChar();
    // A missing or non-digit character counts as 0, so KOORMUS_X_SISSE must parse as AllOn.
    const int n = digit.unicode() >= '0' && digit.unicode() <= '9' ? digit.unicode() - '0' : 0;
    FUZZ_CHECK(command.output == n);
    const QStringView action = QStringView(word).mid(qMin<qsizetype>(9, word.size()));
    bool earlier = true;
    // Forms ahead of the chosen one must not fit; later ones may. If the kind isn't in the table,
    // none may fit and it must be NoAction.
    for (const Form& form : forms) {
        if (form.kind == command.kind) {
            FUZZ_CHECK(fits(form, action, n));
            earlier = false;
        } else if (earlier) {
            FUZZ_CHECK(!fits(form, action, n));
        }
    }
    FUZZ_CHECK(earlier == (command.kind == Kind::NoAction));
    // nothing after character 35 is read
    if (word.size() >= 35)
        FUZZ_CHECK(parseMailCommand(word + QLatin1Char('Z')) == command);
    return 0;
}
