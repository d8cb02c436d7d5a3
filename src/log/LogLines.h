#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The log's bytes as read so far and where each line starts, so a view can show any line without
// building a text document of the whole file. Lines are split at LF; a CR before it is not shown; a
// file that ends with a line break has an empty last line, as a text box shows it.
class LogLines {
public:
    void clear();
    void reserve(qint64 bytes);
    // Adds the next bytes of the file; returns the number of lines completed by them.
    qsizetype append(const QByteArray& chunk);

    qsizetype lineCount() const { return qsizetype(m_starts.size()); }
    // Line i without its line end, as stored.
    QByteArrayView lineBytes(qsizetype i) const;
    // Line i decoded from the log's code page.
    QString line(qsizetype i) const;
    // Lines that have their line end already (the last line may still grow).
    qsizetype completeLines() const { return lineCount() - 1; }

private:
    QByteArray m_bytes;
    std::vector<qint64> m_starts{0};
};
