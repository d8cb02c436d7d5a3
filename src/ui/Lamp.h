#pragma once

#include <QColor>
#include <QWidget>

// A rectangle lamp: filled with its colour, or outline only. A screen reader hears its state text as the
// lamp's value ("sees", "väljas", "automaatjuhtimine").
class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(QColor colour, bool filled, QWidget* parent = nullptr);

    void setColour(QColor colour);
    void setFilled(bool filled);
    void setStateText(const QString& text);
    QColor colour() const { return m_colour; }
    bool filled() const { return m_filled; }
    const QString& stateText() const { return m_stateText; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void updateOpacity();

    QColor m_colour;
    bool m_filled;
    QString m_stateText;
};
