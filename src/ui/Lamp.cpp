#include "Lamp.h"

#include <QPainter>

Lamp::Lamp(QColor colour, bool filled, QWidget* parent) : QWidget(parent), m_colour(colour), m_filled(filled) {}

void Lamp::setColour(QColor colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

void Lamp::setFilled(bool filled)
{
    if (filled != m_filled) {
        m_filled = filled;
        update();
    }
}

void Lamp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (m_filled)
        p.fillRect(r, m_colour);
    p.setPen(Qt::black);
    p.drawRect(r);
}
