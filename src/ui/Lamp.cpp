#include "Lamp.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

class LampAccessible : public QAccessibleWidget {
public:
    // A status bar: AT-SPI knows no indicator role (Qt maps it to "unknown"), and a lamp is a piece of
    // status that the user reads, not a control.
    explicit LampAccessible(Lamp* lamp) : QAccessibleWidget(lamp, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<const Lamp*>(widget())->valueText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* lampFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("Lamp") && object && object->isWidgetType())
        return new LampAccessible(static_cast<Lamp*>(object));
    return nullptr;
}

} // namespace

Lamp::Lamp(QColor colour, bool filled, QWidget* parent) : QWidget(parent), m_colour(colour), m_filled(filled)
{
    static const bool installed = (QAccessible::installFactory(lampFactory), true);
    (void)installed;
    updateOpacity();
}

// A filled lamp covers every pixel of itself, so a strobe's repaint need not paint the frame behind it.
void Lamp::updateOpacity() { setAttribute(Qt::WA_OpaquePaintEvent, m_filled && m_colour.alpha() == 255); }

void Lamp::setColour(QColor colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        updateOpacity();
        update();
    }
}

void Lamp::setFilled(bool filled)
{
    if (filled != m_filled) {
        m_filled = filled;
        updateOpacity();
        update();
    }
}

void Lamp::setStateText(const QString& text)
{
    if (text == m_stateText)
        return;
    m_stateText = text;
    announceValue();
}

void Lamp::setConfirmed(bool confirmed)
{
    if (confirmed == m_confirmed)
        return;
    m_confirmed = confirmed;
    update();
    announceValue();
}

QString Lamp::valueText() const
{
    return m_confirmed ? m_stateText : m_stateText + QStringLiteral(" (pole kinnitatud)");
}

void Lamp::announceValue()
{
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, valueText());
        QAccessible::updateAccessibility(&event);
    }
}

void Lamp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (m_filled)
        p.fillRect(rect(), m_colour); // the outline goes over its edge
    if (!m_confirmed)
        p.fillRect(r, QBrush(Qt::black, Qt::BDiagPattern));
    p.setPen(Qt::black);
    p.drawRect(r);
}
