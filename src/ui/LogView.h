#pragma once

#include "LogLines.h"

#include <QAbstractScrollArea>
#include <array>

// A read-only view of the log's lines: paints only the lines in sight, so a log of any size costs its
// bytes and one offset per line, and lines can be added while it is shown.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    void clear();
    void reserve(qint64 bytes) { m_lines.reserve(bytes); }
    void append(const QByteArray& chunk);
    // The last line has no line end yet: measure it too (the file has been read to its end).
    void finish();

    qsizetype lineCount() const { return m_lines.lineCount(); }
    QString line(qsizetype i) const { return m_lines.line(i); }
    // The whole text as shown, lines joined with LF.
    QString text() const;

    // Whole lines are selected with the mouse (Shift extends) or all with Ctrl+A; Ctrl+C copies them.
    qsizetype selectionStart() const { return std::min(m_anchor, m_current); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_current); }
    bool hasSelection() const { return m_anchor >= 0; }
    QString selectedText() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void measure(qsizetype from, qsizetype to);
    void updateScrollBars();
    void setupMetrics();
    qsizetype lineAt(int y) const;

    LogLines m_lines;
    qsizetype m_measured = 0; // lines whose width is in m_widest
    int m_widest = 0;
    int m_lineHeight = 1;
    qsizetype m_anchor = -1, m_current = -1; // selected lines, -1 for none
    std::array<float, 256> m_advance{};      // each byte's width in the code page, for the horizontal range
};
