#pragma once

#include <QString>

// What the logic paints on the main window. Output numbers are 1..8.
class MainDisplay {
public:
    virtual ~MainDisplay() = default;

    // Caption "V" and a red lamp when on, caption "S" and a green lamp when off.
    virtual void setOutputLook(int output, bool on) = 0;
    // The automatic-control lamp: filled blue or outline only.
    virtual void setAutoLamp(int output, bool filled) = 0;
    virtual void setFrameCaption(int output, const QString& caption) = 0;
    virtual void setClockLabel(const QString& text) = 0;
    virtual void setDateLabel(const QString& text) = 0;
    virtual void setPortLabel(const QString& text) = 0;
    // Frames cannot be sent: the port label turns red, its tooltip says why. Empty: they go through.
    virtual void setPortProblem(const QString& problem) = 0;
    virtual void setMailIconVisible(bool visible) = 0;

    // The window itself: shown and repainted at once, closed (which unloads it), and its tray icon.
    virtual void showWindow() = 0;
    virtual void closeWindow() = 0;
    virtual void addTrayIcon() = 0;
    virtual void removeTrayIcon() = 0;
};
