#include "RemoteControl.h"

#include "Program.h"

RemoteControl::RemoteControl(Program& program, std::function<void()> showWindow)
    : m_program(program), m_showWindow(std::move(showWindow))
{}

QString RemoteControl::statusText(const OutputTable& t)
{
    QString text;
    for (int n = 1; n <= OutputCount; ++n) {
        const int state = t.OutputState[n];
        const QString stateText = state == 1   ? QStringLiteral("sees")
                                  : state == 0 ? QStringLiteral("väljas")
                                               : QStringLiteral("teadmata");
        text +=
            QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                .arg(n)
                .arg(stateText, t.ControlMode[n] == 1 ? QStringLiteral("kella järgi") : QStringLiteral("käsitsi"),
                     t.OutputMode[n] == 1 ? QStringLiteral("stroboskoop") : QStringLiteral("taimeriga"), t.KeyName[n]);
    }
    return text;
}

void RemoteControl::switchOutput(int output, bool on)
{
    OutputTable& t = m_program.table;
    const int wanted = on ? 1 : 0;
    if (t.OutputState[output] != wanted) {
        // The button toggles; from the opposite state a toggle lands on the wanted one.
        t.OutputState[output] = 1 - wanted;
        m_program.manualToggle(output);
    } else if (t.ControlMode[output] != 0) {
        // Already so, but a hand switch always takes the output out of the schedule.
        t.ControlMode[output] = 0;
        m_program.ShowControlMode(output);
    }
}

RemoteReply RemoteControl::execute(const QList<RemoteCommand>& commands)
{
    RemoteReply reply;
    for (const RemoteCommand& c : commands) {
        if (m_program.phase() == Program::Phase::Ended) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik lõpetab tööd.\n");
            return reply;
        }
        if (c.kind == RemoteCommand::Kind::Show) {
            if (m_showWindow)
                m_showWindow();
            continue;
        }
        if (!m_program.running()) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik alles käivitub; proovi hetke pärast uuesti.\n");
            return reply;
        }
        switch (c.kind) {
        case RemoteCommand::Kind::Status:
            reply.out += statusText(m_program.table);
            break;
        case RemoteCommand::Kind::On:
        case RemoteCommand::Kind::Off:
            switchOutput(c.output, c.kind == RemoteCommand::Kind::On);
            break;
        case RemoteCommand::Kind::AllOff:
            m_program.allOff();
            break;
        case RemoteCommand::Kind::Show:
            break;
        }
    }
    return reply;
}
