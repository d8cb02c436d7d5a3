#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Every fixed entry the program writes into the event log. An entry that carries data (a command, an
// address, a failure's description) takes it as the details of WriteLogEntry, in the order of the
// placeholders in its text.
enum class LogEntry {
    MailSessionStarted,
    CommandSent,
    CommandNotUnderstood,
    NoTimesDefined,
    ConfirmationSent,
    SenderNotVerified,
    MailBodyCut,
    MailWithoutText,
    MailLogonFailed,
    MailSignedOff,
    ClockJumped,
    ClockJumpedLastDayOnly,
    RelayLinkLost,
    RelayLinkRestored,
    StoreWriteFailed,
    WebServerStarted,
    WebServerNotStarted,
    MqttLinkLost,
    MqttLinkRestored,
    MqttCommandNotUnderstood,
    MqttCommandRefused,
    MqttStaleCommandIgnored,
};

// The text of an entry: its first line and, for the entries that have one, the line after it.
struct LogEntryText {
    QString line;
    std::optional<QString> second;
    bool operator==(const LogEntryText&) const = default;
};

// The entry's text with %1, %2 ... replaced by the details, in one pass: a detail that holds "%1"
// itself is kept as it is.
LogEntryText logEntryText(LogEntry entry, const QStringList& details = {});
