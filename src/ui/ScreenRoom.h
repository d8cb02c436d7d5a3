#pragma once

#include <QSize>

class QWidget;

// The room a window has on the screen it will open on (that of near, or the primary screen): the free
// area less a window manager's title bar and borders, which are drawn unscaled (30 and 4 device pixels).
QSize screenRoom(const QWidget* near);
