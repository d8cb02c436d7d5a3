#pragma once

#include "RemoteCommand.h"

#include <functional>

struct LinkStatus;

class Program;
struct OutputTable;

// Carries out the requests of later starts in the running program, through the same handlers as the
// window's buttons, so a switch from the shell is shown, sent and saved exactly as a click would be.
class RemoteControl {
public:
    // showWindow brings the window up; false when the program has none (sorvikd).
    RemoteControl(Program& program, std::function<bool()> showWindow);

    RemoteReply execute(const QList<RemoteCommand>& commands);
    // Takes a new web password's hash; returns why not, empty when it is in use.
    void setWebPassword(std::function<QString(const QString&)> set) { m_webPassword = std::move(set); }

    // One line per output: number, state, control mode, output mode and name, separated by tabs.
    static QString statusText(const OutputTable& table);
    // The schedule's rules and the running off-times, for the same answer.
    static QString scheduleStatusText(const Program& program);
    // The first line of a status while frames do not reach the box; empty while they do.
    static QString linkProblemLine(const LinkStatus& link);

private:
    // Runs the commands in order until one fails; switched tells whether any output was switched.
    void carryOut(const QList<RemoteCommand>& commands, RemoteReply& reply, bool& switched);
    Program& m_program;
    std::function<bool()> m_showWindow;
    std::function<QString(const QString&)> m_webPassword;
};
