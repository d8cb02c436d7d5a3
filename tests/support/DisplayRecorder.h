#pragma once

#include "MainDisplay.h"

#include <QStringList>
#include <array>
#include <functional>

// Holds what the main window would show.
class DisplayRecorder : public MainDisplay {
public:
    void setOutputLook(int output, bool on) override { caption[output] = on ? "V" : "S", red[output] = on; }
    void setAutoLamp(int output, bool filled) override { autoLamp[output] = filled; }
    void setFrameCaption(int output, const QString& text) override { frame[output] = text; }
    void setClockLabel(const QString& text) override { clock = text; }
    void setDateLabel(const QString& text) override { date = text; }
    void setPortLabel(const QString& text) override { port = text; }
    void setPortProblem(const QString& problem) override { portProblem = problem; }
    void setMailIconVisible(bool visible) override { mailIcon = visible; }
    void showWindow() override { events << "show"; }
    void closeWindow() override
    {
        events << "close";
        if (onClose)
            onClose();
    }
    void addTrayIcon() override { events << "tray+"; }
    void removeTrayIcon() override
    {
        events << "tray-";
        if (onTrayRemoved)
            onTrayRemoved();
    }

    QStringList events;
    std::function<void()> onClose;
    std::function<void()> onTrayRemoved;

    std::array<QString, 9> caption{"", "S", "S", "S", "S", "S", "S", "S", "S"};
    std::array<bool, 9> red{};
    std::array<bool, 9> autoLamp{};
    std::array<QString, 9> frame{};
    QString clock = "00:00:00";
    QString date = "00-00-0000";
    QString port;
    QString portProblem;
    bool mailIcon = false;
};
