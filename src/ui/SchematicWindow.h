#pragma once

#include <QDialog>

class Prompts;
class QLabel;
class QScrollBar;

// "Skeem": the box's schematic, 80 % of the screen, panned with two scroll bars whose values are twips,
// with the arrow and page keys and with the wheel.
class SchematicWindow : public QDialog {
    Q_OBJECT
public:
    // screen: the screen's size in pixels (the primary screen when empty).
    SchematicWindow(Prompts& prompts, QWidget* parent = nullptr, QSize screen = {});

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onHScroll1Change(int value);
    void onVScroll1Change(int value);

    Prompts& m_prompts;
    QLabel* m_Image1;
    QScrollBar* m_VScroll1;
    QScrollBar* m_HScroll1;
    // Window size in twips, as the scroll limits are computed from it.
    double m_widthTwips = 0;
    double m_heightTwips = 0;
    // How far the bars go, in twips: the design's share of the window, or to the picture's edges.
    double m_hLimit = 0;
    double m_vLimit = 0;
};
