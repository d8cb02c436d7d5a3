#pragma once

#include <QColor>
#include <QWidget>

// A rectangle lamp: filled with its colour, or outline only.
class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(QColor colour, bool filled, QWidget* parent = nullptr);

    void setColour(QColor colour);
    void setFilled(bool filled);
    QColor colour() const { return m_colour; }
    bool filled() const { return m_filled; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_colour;
    bool m_filled;
};
