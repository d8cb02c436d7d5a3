#pragma once

#include <QString>

// What the program tells its user without asking anything back: a message box on the desktop, a line
// on stderr or in the journal of a program without windows. The call returns once it has been told.
class Notices {
public:
    enum class Icon { None, Information, Warning, Critical, Question };

    virtual ~Notices() = default;

    virtual void message(Icon icon, const QString& title, const QString& text) = 0;
};

// Requests that only a program with windows can serve. A program without them passes none.
class WindowRequests {
public:
    virtual ~WindowRequests() = default;

    // The settings dialog, shown modally: it has closed when the call returns.
    virtual void showSettingsDialog() = 0;
};
