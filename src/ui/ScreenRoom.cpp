/*
 * Works out how large a window may be, in logical pixels; without a screen there is no limit.
 */
#include "ScreenRoom.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

QSize screenRoom(const QWidget* near)
{
    const QScreen* screen = near ? near->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const double scale = screen->devicePixelRatio();
    // Rounded up: at scale 1.5 the frame is 6 by 23.
    const QSize frame(int(std::ceil(8 / scale)), int(std::ceil(34 / scale)));
    return screen->availableGeometry().size() - frame;
}
