#include "SchematicWindow.h"

#include "FocusedButtonKeys.h"

#include "Prompts.h"
#include "Twips.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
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

    m_VScroll1 = new QScrollBar(Qt::Vertical, this);
    m_VScroll1->setObjectName(QStringLiteral("VScroll1"));
    m_VScroll1->setGeometry(0, 0, 17, toPx(m_heightTwips - H * 0.044));
    m_VScroll1->setRange(0, roundHalfEven(m_heightTwips * 0.625));

    m_HScroll1 = new QScrollBar(Qt::Horizontal, this);
    m_HScroll1->setObjectName(QStringLiteral("HScroll1"));
    m_HScroll1->setGeometry(toPx(W * 0.02), 0, toPx(m_widthTwips - W * 0.03), 17);
    m_HScroll1->setRange(0, roundHalfEven(m_widthTwips * 0.297));

    for (QScrollBar* bar : {m_VScroll1, m_HScroll1}) {
        bar->setSingleStep(150);
        bar->setPageStep(1);
        bar->setTracking(false); // the picture moves when the thumb is released
        bar->raise();
    }
    connect(m_HScroll1, &QScrollBar::valueChanged, this, &SchematicWindow::onHScroll1Change);
    connect(m_VScroll1, &QScrollBar::valueChanged, this, &SchematicWindow::onVScroll1Change);
}

void SchematicWindow::onHScroll1Change(int value)
{
    if (value > m_widthTwips * 0.297) {
        m_prompts.beep();
        return;
    }
    m_Image1->move(-toPx(value), m_Image1->y());
}

void SchematicWindow::onVScroll1Change(int value)
{
    if (value > m_heightTwips * 0.625) {
        m_prompts.beep();
        return;
    }
    m_Image1->move(m_Image1->x(), -toPx(value));
}
