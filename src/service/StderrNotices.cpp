/*
 * Formats a notice as one UTF-8 line behind its journal priority and writes it to the stream,
 * flushed at once so that it does not wait in a buffer.
 */
#include "StderrNotices.h"

#include <QByteArray>

QByteArray StderrNotices::line(Icon icon, const QString& title, const QString& text)
{
    const char* priority = icon == Icon::Critical   ? "<3>"
                           : icon == Icon::Warning  ? "<4>"
                           : icon == Icon::Question ? "<5>"
                                                    : "<6>";
    // one notice is one journal entry: line breaks inside it become blanks
    QString flat = text;
    // The pair goes first: "a\r\nb" becomes "a b", while the other order would leave the carriage
    // return in.
    flat.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QByteArray(priority) + (title.isEmpty() ? QString() : title + QStringLiteral(": ")).toUtf8() + flat.toUtf8();
}

void StderrNotices::message(Icon icon, const QString& title, const QString& text)
{
    const QByteArray text8 = line(icon, title, text) + '\n';
    std::fwrite(text8.constData(), 1, size_t(text8.size()), m_out);
    std::fflush(m_out);
}
