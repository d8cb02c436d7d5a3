#pragma once

#include <QString>

// What the program paints beyond the state it publishes: the clock, date and port labels of the main
// window. A program without windows paints nothing.
class MainDisplay {
public:
    virtual ~MainDisplay() = default;

    virtual void setClockLabel(const QString& text) = 0;
    virtual void setDateLabel(const QString& text) = 0;
    virtual void setPortLabel(const QString& text) = 0;
    // Frames cannot be sent: the port label turns red, its tooltip says why. Empty: they go through.
    virtual void setPortProblem(const QString& problem) = 0;
};

class NoDisplay : public MainDisplay {
public:
    void setClockLabel(const QString&) override {}
    void setDateLabel(const QString&) override {}
    void setPortLabel(const QString&) override {}
    void setPortProblem(const QString&) override {}
};
