#pragma once

#include <QFont>
#include <QRect>

// Layout in twips as the window designs give it; 15 twips are one pixel at 96 dpi.
constexpr int px(int twips) { return (twips + 7) / 15; }
inline QRect twipRect(int left, int top, int width, int height) { return {px(left), px(top), px(width), px(height)}; }

inline QFont labelFont(double points = 8.25, bool bold = true)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The design's font for controls that name none, instead of whatever the desktop sets.
inline QFont designFont() { return labelFont(8.25, false); }

QIcon picture(const QString& name);
QPixmap picturePixmap(const QString& name, const QSize& size);
