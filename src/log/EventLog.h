#pragma once

#include "LogEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

struct OutputTable;
class Clock;

// The event log "sorvik.log": one byte per character in windows-1257, CRLF line ends, append only.
class EventLog {
public:
    EventLog(const OutputTable& table, const Clock& clock, QString path = defaultPath());

    // Writes the entry with its details while logging is on; never reports a failure.
    void WriteLogEntry(LogEntry entry, const QStringList& details = {});
    // "Kell hüppas edasi": the schedule clock had to catch up the seconds after lastHandled, or only the
    // last day of them.
    void writeClockJump(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly);

    const QString& path() const { return m_path; }

    // ~/.local/share/Sorvik/sorvik.log: the per-user data folder, as an installed program's own folder
    // is not writable.
    static QString defaultPath();
    // Where earlier versions kept it: ~/.local/share/Sorvik/Sorvik/sorvik.log.
    static QString oldDefaultPath();

private:
    // One entry, composed whole before the file is touched; a failure loses it silently.
    void append(const LogEntryText& text);

    const OutputTable& m_table;
    const Clock& m_clock;
    QString m_path;
};

// Moves a log from an old place to the new one; when both exist, the old entries are appended to the new
// file (an older version wrote them last). The old file is removed only once its bytes are safe in the
// new one, so nothing is lost whatever fails. True when nothing is left at the old place.
bool moveLogFile(const QString& from, const QString& to);

// Text to log bytes; a character outside the code page becomes "?".
QByteArray encodeLogText(const QString& text);
QString decodeLogBytes(const QByteArray& bytes);

// Each byte of the log's code page as the one character it stands for.
const std::array<QChar, 256>& logCharacters();
// The whole log as text, followed by suffix; nothing when it is missing, empty or cannot be opened.
std::optional<QString> readLogText(const QString& path, QStringView suffix = {});
