#pragma once

#include <QDialog>

class Prompts;
class QLabel;
class QScrollBar;

// "Skeem": the box's schematic, 80 % of the screen, panned with two scroll bars whose values are twips.
class SchematicWindow : public QDialog {
    Q_OBJECT
public:
    // screen: the screen's size in pixels (the primary screen when empty).
    SchematicWindow(Prompts& prompts, QWidget* parent = nullptr, QSize screen = {});

    QScrollBar* vScroll() const { return m_v; }
    QScrollBar* hScroll() const { return m_h; }
    QLabel* picture() const { return m_picture; }
    // Window size in twips, as the scroll limits are computed from it.
    double widthTwips() const { return m_widthTwips; }
    double heightTwips() const { return m_heightTwips; }

private:
    void panHorizontal(int value);
    void panVertical(int value);

    Prompts& m_prompts;
    QLabel* m_picture;
    QScrollBar* m_v;
    QScrollBar* m_h;
    double m_widthTwips = 0;
    double m_heightTwips = 0;
};
