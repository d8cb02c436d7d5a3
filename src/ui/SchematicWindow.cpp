#include "SchematicWindow.h"

#include "FocusedButtonKeys.h"

#include "Prompts.h"
#include "Twips.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

static int roundHalfEven(double v) { return int(std::nearbyint(v)); }
static int toPx(double twips) { return int(std::lround(twips / 15.0)); }

SchematicWindow::SchematicWindow(Prompts& prompts, QWidget* parent, QSize screen)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_prompts(prompts)
{
    setObjectName(QStringLiteral("Skeem"));
    FocusedButtonKeys::install(this);
    setFont(designFont());
    setWindowTitle(QStringLiteral("Sorviku skeem"));
    if (screen.isEmpty() && QGuiApplication::primaryScreen())
        screen = QGuiApplication::primaryScreen()->size();
    const double W = screen.width() * 15.0;
    const double H = screen.height() * 15.0;
    m_widthTwips = W - W * 0.2;
    m_heightTwips = H - H * 0.2;
    setFixedSize(toPx(m_widthTwips), toPx(m_heightTwips));

    m_Image1 = new QLabel(this);
    m_Image1->setObjectName(QStringLiteral("Image1"));
    m_Image1->setPixmap(picturePixmap(QStringLiteral("schematic.svg"), {828, 783}));
    m_Image1->setGeometry(0, 0, 828, 783);

    // The limits follow the window's size, which on a small screen is too short a way to the relays and
    // sockets at the picture's far edges: the bars reach at least those.
    m_vLimit = std::max(m_heightTwips * 0.625, 783 * 15.0 - m_heightTwips);
    m_hLimit = std::max(m_widthTwips * 0.297, 828 * 15.0 - m_widthTwips);

    m_VScroll1 = new QScrollBar(Qt::Vertical, this);
    m_VScroll1->setObjectName(QStringLiteral("VScroll1"));
    m_VScroll1->setGeometry(0, 0, 17, toPx(m_heightTwips - H * 0.044));
    m_VScroll1->setRange(0, roundHalfEven(m_vLimit));

    m_HScroll1 = new QScrollBar(Qt::Horizontal, this);
    m_HScroll1->setObjectName(QStringLiteral("HScroll1"));
    m_HScroll1->setGeometry(toPx(W * 0.02), 0, toPx(m_widthTwips - W * 0.03), 17);
    m_HScroll1->setRange(0, roundHalfEven(m_hLimit));

    for (QScrollBar* bar : {m_VScroll1, m_HScroll1}) {
        bar->setSingleStep(150);
        bar->setPageStep(1);
        bar->setTracking(false); // the picture moves when the thumb is released
        bar->raise();
    }
    connect(m_HScroll1, &QScrollBar::valueChanged, this, &SchematicWindow::onHScroll1Change);
    connect(m_VScroll1, &QScrollBar::valueChanged, this, &SchematicWindow::onVScroll1Change);
}

// The arrows move by a step, Page Up and Down by most of the window, Home and End to the edges.
void SchematicWindow::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right ? m_HScroll1 : m_VScroll1;
    const int page = int(m_heightTwips * 0.8);
    // the bar's last value may lie past the limit, where it only beeps
    const int end = int(bar == m_HScroll1 ? m_hLimit : m_vLimit);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        bar->setValue(bar->value() - bar->singleStep());
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        bar->setValue(std::min(end, bar->value() + bar->singleStep()));
        break;
    case Qt::Key_PageUp:
        bar->setValue(bar->value() - page);
        break;
    case Qt::Key_PageDown:
        bar->setValue(std::min(end, bar->value() + page));
        break;
    case Qt::Key_Home:
        bar->setValue(0);
        break;
    case Qt::Key_End:
        bar->setValue(end);
        break;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Three steps a notch; sideways with Shift or a tilting wheel.
void SchematicWindow::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    QScrollBar* bar = sideways ? m_HScroll1 : m_VScroll1;
    const int notches = (delta.x() != 0 ? delta.x() : delta.y()) / 120;
    const int end = int(bar == m_HScroll1 ? m_hLimit : m_vLimit);
    bar->setValue(std::clamp(bar->value() - notches * 3 * bar->singleStep(), 0, end));
    event->accept();
}

void SchematicWindow::onHScroll1Change(int value)
{
    if (value > m_hLimit) {
        m_prompts.beep();
        return;
    }
    m_Image1->move(-toPx(value), m_Image1->y());
}

void SchematicWindow::onVScroll1Change(int value)
{
    if (value > m_vLimit) {
        m_prompts.beep();
        return;
    }
    m_Image1->move(m_Image1->x(), -toPx(value));
}
