#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct OutputTable;
class Clock;

// The event log "sorvik.log": one byte per character in windows-1257, CRLF line ends, append only.
class EventLog {
public:
    EventLog(const OutputTable& table, const Clock& clock, QString path = defaultPath());

    // Writes the entry of a known key while logging is on; never reports a failure.
    void WriteLogEntry(const QString& key);
    // An entry of the program's own (not a mail event), on the same terms.
    void writeLine(const QString& text);

    const QString& path() const { return m_path; }

    // The per-user data folder: an installed program's own folder is not writable.
    static QString defaultPath();

private:
    void append(const QString& text, const QString* second);

    const OutputTable& m_table;
    const Clock& m_clock;
    QString m_path;
};

// Text to log bytes; a character outside the code page becomes "?".
QByteArray encodeLogText(const QString& text);
QString decodeLogBytes(const QByteArray& bytes);

// The whole log as text; nothing when it is missing, empty or cannot be opened.
std::optional<QString> readLogText(const QString& path);
