/*
 * Shows a growing text by painting just the rows that need it, with the vertical scroll bar
 * counting lines and the horizontal one pixels. Chunks go through append(), which measures the
 * lines completed so far, and finish() adds the last, open line. Widths are sums of a per-byte
 * table, and the running maximum sets the horizontal range. Call clear() before loading another
 * text: finish() marks the open line as measured, so bytes added to it later would not widen the
 * range. The selection is a pair of line numbers, independent of scrolling.
 */
#include "LogView.h"

#include "EventLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>
#include <limits>

namespace {
// Pixels left of the text, counted twice in the scroll width so that the right side gets the same.
constexpr int margin = 4;
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setupMetrics();
}

// Everything derived from the font is rebuilt here, so the old widths are dropped and the complete
// lines measured again. Callers update the scroll bars afterwards.
void LogView::setupMetrics()
{
    const QFontMetricsF fm(font());
    // At least 1, because other methods divide by it.
    m_lineHeight = std::max(1, int(std::ceil(fm.lineSpacing())));
    // Per-byte widths of the single-byte code page: the widest line is found by adding them up, not by
    // laying out every line of a log that may hold a million of them.
    const std::array<QChar, 256>& chars = logCharacters();
    for (size_t b = 0; b < chars.size(); ++b)
        m_advance[b] = float(fm.horizontalAdvance(chars[b]));
    // Must follow the loop, which has already stored the font's own width for the tab character.
    m_advance[size_t('\t')] = float(fm.horizontalAdvance(QLatin1Char(' ')) * 8);
    m_measured = 0;
    m_widest = 0;
    measure(0, m_lines.completeLines());
}

void LogView::clear()
{
    m_lines.clear();
    // The old line numbers mean nothing in the next text, so the selection goes with the lines.
    m_anchor = m_current = -1;
    m_measured = 0;
    m_widest = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

void LogView::append(const QByteArray& chunk)
{
    const qsizetype before = m_lines.lineCount();
    m_lines.append(chunk);
    measure(m_measured, m_lines.completeLines());
    updateScrollBars();
    // repaint only when the new lines can be in sight
    const qsizetype firstShown = verticalScrollBar()->value();
    // The chunk may continue the last existing line, hence before - 1. With a 200 pixel viewport,
    // 16 pixel lines and the view at the top, the limit is 0 + 12 + 1 = 13: with 14 lines before
    // the chunk it repaints, with 15 it does not.
    if (before - 1 <= firstShown + viewport()->height() / m_lineHeight + 1)
        viewport()->update();
}

void LogView::finish()
{
    measure(m_measured, m_lines.lineCount());
    updateScrollBars();
    viewport()->update();
}

// Widens m_widest but never narrows it; only a reset in clear() or setupMetrics() does that.
void LogView::measure(qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const QByteArrayView bytes = m_lines.lineBytes(i);
        float w = 0;
        // The cast matters where char is signed: bytes from 0x80 up would otherwise give a
        // negative index.
        for (char c : bytes)
            w += m_advance[uchar(c)];
        m_widest = std::max(m_widest, int(std::ceil(w)));
    }
    m_measured = std::max(m_measured, to);
}

QString LogView::text() const
{
    QString all;
    for (qsizetype i = 0; i < m_lines.lineCount(); ++i) {
        if (i > 0)
            all += QLatin1Char('\n');
        all += m_lines.line(i);
    }
    return all;
}

QString LogView::selectedText() const
{
    QString text;
    if (!hasSelection())
        return text;
    // After selectAll() the end is the largest qsizetype, so it is cut to the last line that
    // exists.
    const qsizetype last = std::min(selectionEnd(), m_lines.lineCount() - 1);
    for (qsizetype i = selectionStart(); i <= last; ++i) {
        text += m_lines.line(i);
        // each line with the line end it has in the file; the last line has none
        if (i + 1 < m_lines.lineCount())
            text += QLatin1Char('\n');
    }
    return text;
}

void LogView::selectAll()
{
    m_anchor = 0;
    m_current = std::numeric_limits<qsizetype>::max(); // also the lines still to come
    viewport()->update();
}

// A y above the viewport counts as its first row, and one below the text as the last line. Needs
// at least one line, since std::clamp requires its bounds in order.
qsizetype LogView::lineAt(int y) const
{
    const qsizetype i = verticalScrollBar()->value() + std::max(0, y) / m_lineHeight;
    return std::clamp<qsizetype>(i, 0, m_lines.lineCount() - 1);
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype i = lineAt(event->position().toPoint().y());
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0)
        m_anchor = i;
    m_current = i;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    const int y = event->position().toPoint().y();
    QScrollBar* v = verticalScrollBar();
    // Dragging past an edge scrolls one line per move event. The scroll comes before lineAt(),
    // which reads the bar's new value.
    if (y < 0)
        v->setValue(v->value() - 1);
    else if (y >= viewport()->height())
        v->setValue(v->value() + 1);
    m_current = lineAt(y);
    viewport()->update();
}

void LogView::updateScrollBars()
{
    // Rounded down, so a row cut off at the bottom does not count and the last line can be
    // scrolled fully into sight: 100 lines with 12 visible give a range of 0 to 88.
    const int visible = std::max(1, viewport()->height() / m_lineHeight);
    const qsizetype lines = m_lines.lineCount();
    QScrollBar* v = verticalScrollBar();
    v->setSingleStep(1);
    v->setPageStep(visible);
    v->setRange(0, int(std::min<qsizetype>(std::max<qsizetype>(0, lines - visible), INT_MAX)));
    QScrollBar* h = horizontalScrollBar();
    // a few pixels over the summed widths: the painter may kern where the sum does not
    const int width = m_widest + 2 * margin + 4;
    h->setSingleStep(20);
    h->setPageStep(viewport()->width());
    // With a widest line of 900 the width is 900 + 8 + 4 = 912, so a 500 pixel viewport scrolls up
    // to 412.
    h->setRange(0, std::max(0, width - viewport()->width()));
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics fm(font());
    const qsizetype first = verticalScrollBar()->value();
    const int x = margin - horizontalScrollBar()->value();
    const int top = event->rect().top() / m_lineHeight;
    const int bottom = event->rect().bottom() / m_lineHeight;
    for (int row = top; row <= bottom; ++row) {
        const qsizetype i = first + row;
        if (i >= m_lines.lineCount())
            break;
        const bool selected = hasSelection() && i >= selectionStart() && i <= selectionEnd();
        if (selected) {
            const QRect band(0, row * m_lineHeight, viewport()->width(), m_lineHeight);
            painter.fillRect(band, palette().color(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
        }
        painter.drawText(x, row * m_lineHeight + fm.ascent(), m_lines.line(i));
        // The pen outlives the row, so the normal colour is put back for the next one.
        if (selected)
            painter.setPen(palette().color(QPalette::Text));
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* v = verticalScrollBar();
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        // Without a selection the clipboard keeps what it had.
        if (hasSelection())
            QGuiApplication::clipboard()->setText(selectedText());
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        v->setValue(v->minimum());
        horizontalScrollBar()->setValue(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        v->setValue(v->maximum());
    } else if (event->key() == Qt::Key_Home) {
        horizontalScrollBar()->setValue(0);
    } else if (event->key() == Qt::Key_End) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    } else {
        // arrows and page keys scroll; nothing changes the text: the view is read-only
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // A new font changes the line height and every width, so both scroll ranges are worked out
    // again before the repaint.
    if (event->type() == QEvent::FontChange) {
        setupMetrics();
        updateScrollBars();
        viewport()->update();
    }
}
