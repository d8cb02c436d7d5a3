#pragma once

#include <QColor>
#include <QWidget>

// A rectangle lamp: filled with its colour, or outline only. A screen reader hears its state text as the
// lamp's value ("sees", "väljas", "vilgub", "automaatjuhtimine").
class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(QColor colour, bool filled, QWidget* parent = nullptr);

    void setColour(QColor colour);
    void setFilled(bool filled);
    void setStateText(const QString& text);
    // Unconfirmed: frames do not reach the box, so what the lamp shows may not be what the relay does. It
    // is drawn hatched and its value says so.
    void setConfirmed(bool confirmed);
    QColor colour() const { return m_colour; }
    bool filled() const { return m_filled; }
    bool confirmed() const { return m_confirmed; }
    const QString& stateText() const { return m_stateText; }
    // The state text as a screen reader hears it.
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void updateOpacity();
    void announceValue();

    QColor m_colour;
    bool m_filled;
    bool m_confirmed = true;
    QString m_stateText;
};
