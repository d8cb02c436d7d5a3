#pragma once

#include "MainDisplay.h"
#include "Notices.h"

// The main window's port problem as journal lines: a program without windows still says when frames stop
// going through and when they go through again. Clock and date labels are not drawn anywhere.
class JournalDisplay : public MainDisplay {
public:
    explicit JournalDisplay(Notices& notices) : m_notices(notices) {}

    void setClockLabel(const QString&) override {}
    void setDateLabel(const QString&) override {}
    void setPortLabel(const QString&) override {}
    // Told once per change, not at every failed frame.
    void setPortProblem(const QString& problem) override;

private:
    Notices& m_notices;
    QString m_problem;
};
