/*
 * Appends entries to a log file in windows-1257 and reads or relocates that file whole.
 * WriteLogEntry gets its wording from logEntryText, and append stamps it with the clock's time,
 * encodes it and opens the file for that one write. Reading takes the opposite path, through a
 * table of 256 characters made by the decoder of the same code page.
 */
#include "EventLog.h"

#include "Clock.h"
#include "OutputTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>

namespace {
const char* const codePage = "windows-1257";
}

QByteArray encodeLogText(const QString& text)
{
    // A SUB that was in the text itself also ends up as "?", as the two cannot be told apart.
    QStringEncoder encoder(codePage);
    QByteArray bytes = encoder.encode(text);
    // the converter puts SUB (0x1A) where the code page has no such character
    bytes.replace('\x1a', '?');
    return bytes;
}

QString decodeLogBytes(const QByteArray& bytes)
{
    QStringDecoder decoder(codePage);
    return decoder.decode(bytes);
}

const std::array<QChar, 256>& logCharacters()
{
    // Built on first use; C++ lets one thread do it while others wait, which the reads on worker
    // threads rely on.
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> characters;
        for (int b = 0; b < 256; ++b) {
            const QString one = decodeLogBytes(QByteArray(1, char(b)));
            characters[size_t(b)] = one.size() == 1 ? one.at(0) : QChar(QChar::ReplacementCharacter);
        }
        return characters;
    }();
    return table;
}

std::optional<QString> readLogText(const QString& path, QStringView suffix)
{
    QFile file(path);
    if (file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    // One character per byte in this code page, so the text is made at its final size, suffix included:
    // a log of 50 MB is decoded in one pass and never copied again.
    const std::array<QChar, 256>& characters = logCharacters();
    // The buffer starts with garbage, so the loop and the copy must fill it exactly: 10 bytes and
    // a suffix of 3 make 13 characters.
    QString text(bytes.size() + suffix.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes)
        *out++ = characters[uchar(b)];
    std::copy(suffix.begin(), suffix.end(), out);
    return text;
}

QString EventLog::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Sorvik/sorvik.log");
}

QString EventLog::oldDefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Sorvik/Sorvik/sorvik.log");
}

bool moveLogFile(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(from))
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (!QFileInfo::exists(to)) {
        // QFile::rename does not overwrite, so it serves only while the new place is free.
        if (!QFile::rename(from, to))
            return false;
    } else {
        QFile old(from);
        QFile current(to);
        if (!old.open(QIODevice::ReadOnly) || !current.open(QIODevice::ReadOnly))
            return false;
        const QByteArray oldBytes = old.readAll();
        const QByteArray currentBytes = current.readAll();
        // readAll returns what it got before an error, so a short read shows only here.
        if (old.error() != QFileDevice::NoError || current.error() != QFileDevice::NoError)
            return false;
        old.close();
        current.close();
        // QSaveFile writes a temporary file and replaces the target at commit, so a failure before
        // that leaves the current log as it was.
        QSaveFile merged(to);
        if (!merged.open(QIODevice::WriteOnly) || merged.write(currentBytes) != currentBytes.size() ||
            merged.write(oldBytes) != oldBytes.size() || !merged.commit())
            return false;
        if (!QFile::remove(from))
            return false;
    }
    // The folder of the old place only ever held the log.
    QDir().rmdir(QFileInfo(from).absolutePath());
    return true;
}

EventLog::EventLog(const OutputTable& table, const Clock& clock, QString path)
    : m_table(table), m_clock(clock), m_path(std::move(path))
{}

void EventLog::WriteLogEntry(LogEntry entry, const QStringList& details)
{
    if (m_table.Logi == 0)
        return;
    append(logEntryText(entry, details));
}

void EventLog::writeClockJump(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly)
{
    const QString form = QStringLiteral("MM-dd-yyyy HH:mm:ss");
    // The details follow the placeholders: 10:00:00 to 10:01:30 gives "90" for %1, then the two
    // times.
    WriteLogEntry(lastDayOnly ? LogEntry::ClockJumpedLastDayOnly : LogEntry::ClockJumped,
                  {QString::number(lastHandled.secsTo(present)), lastHandled.toString(form), present.toString(form)});
}

void EventLog::append(const LogEntryText& text)
{
    // Read once, so date and time cannot fall on different sides of midnight.
    const QDateTime now = m_clock.now();
    QString entry = now.toString(QStringLiteral("MM-dd-yyyy")) + QStringLiteral("; ") +
                    now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("; ") + text.line +
                    QStringLiteral("\r\n");
    if (text.second)
        entry += *text.second + QStringLiteral("\r\n");
    const QByteArray bytes = encodeLogText(entry);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
}
