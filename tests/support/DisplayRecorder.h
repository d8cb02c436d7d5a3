#pragma once

#include "MainDisplay.h"
#include "Program.h"

#include <QObject>
#include <QStringList>
#include <array>
#include <functional>

// Holds what the main window would show: the labels it is told to paint, and the lamps, captions and
// mail icon as it paints them from what the program publishes. Its lifecycle events are those the
// window program's front end makes around the program (see ProgramFixture).
class DisplayRecorder : public MainDisplay {
public:
    void attach(Program& program)
    {
        QObject::connect(&program, &Program::outputStateChanged, &program, [this](int n, double state) {
            if (state == 0 || state == 1)
                caption[n] = state == 1 ? "V" : "S", red[n] = state == 1;
        });
        QObject::connect(&program, &Program::controlModeChanged, &program, [this](int n, double mode) {
            if (mode == 0 || mode == 1)
                autoLamp[n] = mode == 1;
        });
        QObject::connect(&program, &Program::nameChanged, &program,
                         [this](int n, const QString& text) { frame[n] = text; });
        QObject::connect(&program, &Program::mailControlChanged, &program, [this](bool on) { mailIcon = on; });
    }

    void setClockLabel(const QString& text) override { clock = text; }
    void setDateLabel(const QString& text) override { date = text; }
    void setPortLabel(const QString& text) override { port = text; }
    void setPortProblem(const QString& problem) override { portProblem = problem; }

    QStringList events;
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
