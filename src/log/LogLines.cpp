/*
 * Keeps the log's raw bytes beside an index of line starts that append extends, and decodes a line
 * only when it is asked for.
 */
#include "LogLines.h"

#include "EventLog.h"

#include <cstring>

void LogLines::clear()
{
    m_bytes.clear();
    m_bytes.squeeze();
    // One start at 0 remains, so an empty log still has one line.
    m_starts.assign(1, 0);
}

void LogLines::reserve(qint64 bytes)
{
    m_bytes.reserve(bytes);
    // about one line per 40 bytes of log; only a hint
    m_starts.reserve(size_t(bytes / 40 + 1));
}

qsizetype LogLines::append(const QByteArray& chunk)
{
    const qint64 from = m_bytes.size();
    m_bytes.append(chunk);
    const char* base = m_bytes.constData();
    const char* p = base + from;
    const char* end = base + m_bytes.size();
    qsizetype completed = 0;
    while (p < end) {
        const void* lf = std::memchr(p, '\n', size_t(end - p));
        if (!lf)
            break;
        p = static_cast<const char*>(lf) + 1;
        m_starts.push_back(p - base);
        ++completed;
    }
    return completed;
}

QByteArrayView LogLines::lineBytes(qsizetype i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    const qint64 start = m_starts[size_t(i)];
    qint64 end = i + 1 < lineCount() ? m_starts[size_t(i) + 1] - 1 : m_bytes.size(); // drops the LF
    if (end > start && m_bytes[end - 1] == '\r')
        --end;
    // The view points into m_bytes, so the next append or clear ends its use.
    return QByteArrayView(m_bytes.constData() + start, end - start);
}

QString LogLines::line(qsizetype i) const { return decodeLogBytes(lineBytes(i).toByteArray()); }
