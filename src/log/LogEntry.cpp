/*
 * Holds the wording of the log entries and puts the details into it. logEntryText picks an entry's
 * form, then runs fill over its first line and, if there is one, its second, with the same detail
 * list, so a number means the same detail in both. Nothing is kept between calls.
 */
#include "LogEntry.h"

namespace {

struct Form {
    const char* line;
    const char* second; // nullptr: a one-line entry
};

// The one table of the entries' texts; the switch has no default, so an entry added to the enum
// without a text does not build.
Form form(LogEntry entry)
{
    switch (entry) {
    case LogEntry::MailSessionStarted:
        return {"Mailiseanss algas", nullptr};
    case LogEntry::CommandSent:
        return {"Saadeti käsk: %1", nullptr};
    case LogEntry::CommandNotUnderstood:
        return {"Su sõnad on hämarik :( -> %1", nullptr};
    case LogEntry::NoTimesDefined:
        return {"Saadeti käsk: %1 kuid selle väljundi jaoks pole aegu veel määratud", nullptr};
    case LogEntry::ConfirmationSent:
        return {"Saadeti käsu täitmise kinnitus", nullptr};
    case LogEntry::SenderNotVerified:
        return {"Saatja aadressi ei kinnitatud, kirja käske ei täidetud: %1", nullptr};
    case LogEntry::MailBodyCut:
        return {"Kirja sisu oli üle 1 MB; käske loeti ainult esimesest megabaidist", nullptr};
    case LogEntry::MailWithoutText:
        return {"Kirjast ei saanud teksti lugeda; kiri kustutatakse: %1, teema \"%2\"", nullptr};
    case LogEntry::MailLogonFailed:
        // The detail goes on the second line, which gets no date of its own in the log.
        return {"Mailiserverisse sisselogimise viga", "%1"};
    case LogEntry::MailSignedOff:
        return {"Mailiserverist edukalt välja logitud", "---------------------"};
    case LogEntry::ClockJumped:
        return {"Kell hüppas edasi: %1 s (%2 -> %3)", nullptr};
    case LogEntry::ClockJumpedLastDayOnly:
        return {"Kell hüppas edasi: %1 s (%2 -> %3); järele tehti viimased 24 tundi", nullptr};
    case LogEntry::RelayLinkLost:
        return {"Releede juhtimine katkes: %1", nullptr};
    case LogEntry::RelayLinkRestored:
        return {"Releede juhtimine taastus: %1", nullptr};
    case LogEntry::StoreWriteFailed:
        return {"Väljundite olekuid ei saa salvestada: andmefaili ei saa kirjutada; proovitakse uuesti", nullptr};
    case LogEntry::WebServerStarted:
        return {"Veebileht on avatud: %1", nullptr};
    case LogEntry::WebServerNotStarted:
        // The caller supplies the whole sentence; without a detail the line is empty.
        return {"%1", nullptr};
    case LogEntry::MqttLinkLost:
        return {"MQTT ühendus puudub: %1", nullptr};
    case LogEntry::MqttLinkRestored:
        return {"MQTT ühendus taastus: %1", nullptr};
    case LogEntry::MqttCommandNotUnderstood:
        return {"MQTT käsku ei mõistetud, midagi ei muudetud: %1 = \"%2\"", nullptr};
    case LogEntry::MqttCommandRefused:
        return {"MQTT käsk %1 = \"%2\" jäi täitmata: %3", nullptr};
    case LogEntry::MqttStaleCommandIgnored:
        return {"MQTT maakleri säilitatud vana käsku ei täidetud: %1 = \"%2\"", nullptr};
    }
    // Only a value outside the enum gets here, and the behaviour is then undefined.
    Q_UNREACHABLE();
}

QString fill(const char* text, const QStringList& details)
{
    // The literals hold letters such as ä as UTF-8, two bytes each, so they are decoded before the
    // scan by character.
    const QString pattern = QString::fromUtf8(text);
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // One digit makes a placeholder, so "%10" would be detail 1 followed by "0"; a "%" without
        // a digit after it is copied as it is.
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const qsizetype n = pattern.at(i + 1).digitValue();
            // %1 is index 0. value() gives an empty string for an index out of range, so a missing
            // detail just leaves a gap.
            out += details.value(n - 1);
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

LogEntryText logEntryText(LogEntry entry, const QStringList& details)
{
    const Form f = form(entry);
    LogEntryText text{fill(f.line, details), std::nullopt};
    if (f.second)
        text.second = fill(f.second, details);
    return text;
}
