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

namespace {
const char* const codePage = "windows-1257";
}

QByteArray encodeLogText(const QString& text)
{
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

std::optional<QString> readLogText(const QString& path)
{
    QFile file(path);
    if (file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return decodeLogBytes(bytes);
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
        if (!QFile::rename(from, to))
            return false;
    } else {
        QFile old(from);
        QFile current(to);
        if (!old.open(QIODevice::ReadOnly) || !current.open(QIODevice::ReadOnly))
            return false;
        const QByteArray oldBytes = old.readAll();
        const QByteArray currentBytes = current.readAll();
        if (old.error() != QFileDevice::NoError || current.error() != QFileDevice::NoError)
            return false;
        old.close();
        current.close();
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

void EventLog::WriteLogEntry(const QString& key)
{
    if (m_table.Logi == 0)
        return;

    QString text;
    QString second;
    bool hasSecond = false;
    if (key == QLatin1String("seansialgus")) {
        text = QStringLiteral("Mailiseanss algas");
    } else if (key == QStringLiteral("Saadeti käsk")) {
        text = QStringLiteral("Saadeti käsk: ") + m_table.CommandWord;
    } else if (key == QStringLiteral("süntaks")) {
        text = QStringLiteral("Su sõnad on hämarik :( -> ") + m_table.CommandWord;
    } else if (key == QLatin1String("aegpuudu")) {
        text = QStringLiteral("Saadeti käsk: ") + m_table.CommandWord +
               QStringLiteral(" kuid selle väljundi jaoks pole aegu veel määratud");
    } else if (key == QStringLiteral("Saadeti käsu täitmise kinnitus")) {
        text = key;
    } else if (key == QStringLiteral("saatja kinnitamata")) {
        text = QStringLiteral("Saatja aadressi ei kinnitatud, kirja käske ei täidetud: ") + m_table.RejectedSender;
    } else if (key == QLatin1String("Mailiserverisse sisselogimise viga")) {
        text = key;
        second = m_table.MailErrorText;
        hasSecond = true;
    } else if (key == QStringLiteral("Mailiserverist edukalt välja logitud")) {
        text = key;
        second = QStringLiteral("---------------------");
        hasSecond = true;
    } else {
        return;
    }
    append(text, hasSecond ? &second : nullptr);
}

void EventLog::writeClockJump(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly)
{
    if (m_table.Logi == 0)
        return;
    const QString form = QStringLiteral("MM-dd-yyyy HH:mm:ss");
    const qint64 span = lastHandled.secsTo(present);
    QString text = QStringLiteral("Kell hüppas edasi: %1 s (%2 -> %3)")
                       .arg(span)
                       .arg(lastHandled.toString(form), present.toString(form));
    if (lastDayOnly)
        text += QStringLiteral("; järele tehti viimased 24 tundi");
    append(text, nullptr);
}

void EventLog::writeLine(const QString& text)
{
    if (m_table.Logi == 0)
        return;
    append(text, nullptr);
}

void EventLog::append(const QString& text, const QString* second)
{
    const QDateTime now = m_clock.now();
    QString entry = now.toString(QStringLiteral("MM-dd-yyyy")) + QStringLiteral("; ") +
                    now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("; ") + text + QStringLiteral("\r\n");
    if (second)
        entry += *second + QStringLiteral("\r\n");
    const QByteArray bytes = encodeLogText(entry);

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
}
