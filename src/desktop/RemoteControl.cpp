/*
 * Carries out a list of requests on the program and gathers one answer from them: an exit code,
 * output text and error text. execute() hands the list to carryOut(), which stops at the first
 * request that cannot be met, and then saves the states if anything was switched before that
 * point. The text of a status is joined from three builders that only read what they are given:
 * the link's problem, the table of outputs, and the schedule.
 */
#include "RemoteControl.h"

#include "Program.h"
#include "ScheduleText.h"

RemoteControl::RemoteControl(Program& program, std::function<bool()> showWindow)
    : m_program(program), m_showWindow(std::move(showWindow))
{}

QString RemoteControl::statusText(const OutputTable& t)
{
    QString text;
    for (int n = 1; n <= OutputCount; ++n) {
        // a stored 1.5 is no state the box shows as on
        const double state = t.OutputState[n];
        // Three outcomes: set is on, exactly 0 is off, and any other stored value is reported as
        // unknown instead of being rounded to one of them.
        const QString stateText = isSet(state) ? QStringLiteral("sees")
                                  : state == 0 ? QStringLiteral("väljas")
                                               : QStringLiteral("teadmata");
        // The number goes in first and then the four texts in one pass, so an output name that
        // contains "%2" is printed as it stands.
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(n)
                    .arg(stateText, isSet(t.ControlMode[n]) ? QStringLiteral("kella järgi") : QStringLiteral("käsitsi"),
                         isSet(t.OutputMode[n]) ? QStringLiteral("stroboskoop") : QStringLiteral("taimeriga"),
                         t.KeyName[n].trimmed()); // the blanks only pad the name in its box
    }
    return text;
}

// Below the eight lines, so that a reader of those sees them as before: one line per rule and per
// running off-time, the output's number first.
QString RemoteControl::scheduleStatusText(const Program& program)
{
    QString text;
    for (int n = 1; n <= OutputCount; ++n) {
        // A running off-time comes before the output's rules; an output with neither adds no line.
        if (const std::optional<qint64> left = program.secondsLeftOn(n))
            text += QStringLiteral("%1\tlülitub välja %2 pärast\n").arg(n).arg(durationText(*left));
        for (const QString& line : ruleLines(program.rules(), n))
            text += QStringLiteral("%1\t%2\n").arg(n).arg(line);
    }
    return text;
}

QString RemoteControl::linkProblemLine(const LinkStatus& link)
{
    if (link.working)
        return {};
    return QStringLiteral("Releed ei saa juhtida (%1: %2): olekud allpool pole seadmes kinnitatud.\n")
        .arg(link.device, link.problem);
}

RemoteReply RemoteControl::execute(const QList<RemoteCommand>& commands)
{
    RemoteReply reply;
    // Stays true when carryOut() stops early: if On for output 3 is followed by a request that
    // fails, output 3 has been switched all the same and must be saved.
    bool switched = false;
    carryOut(commands, reply, switched);
    // The switches are on disk before the answer says so: a crash right after it loses none.
    if (switched)
        m_program.saveStatesNow();
    return reply;
}

void RemoteControl::carryOut(const QList<RemoteCommand>& commands, RemoteReply& reply, bool& switched)
{
    bool shown = false;
    for (const RemoteCommand& c : commands) {
        // Read anew for each command and ahead of Show, so a program that has ended does not bring
        // up its window. What earlier commands wrote to reply.out stays in the answer.
        if (m_program.phase() == Program::Phase::Ended) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik lõpetab tööd.\n");
            return;
        }
        // Handled before the test of running(), so the window can be shown while the program is
        // still starting.
        if (c.kind == RemoteCommand::Kind::Show) {
            // once is as good as many
            if (shown)
                continue;
            shown = true;
            if (!m_showWindow || !m_showWindow()) {
                reply.exitCode = ExitCode::Failed;
                reply.err += QStringLiteral("Sorvikul pole akent: ta töötab teenusena (sorvikd).\n");
                return;
            }
            continue;
        }
        if (!m_program.running()) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik alles käivitub; proovi hetke pärast uuesti.\n");
            return;
        }
        switch (c.kind) {
        case RemoteCommand::Kind::Status:
            reply.out +=
                linkProblemLine(m_program.linkStatus()) + statusText(m_program.table()) + scheduleStatusText(m_program);
            break;
        case RemoteCommand::Kind::On:
        case RemoteCommand::Kind::Off:
            // Seconds come only with On in a decoded request, so an Off from the channel takes the
            // other branch.
            if (c.seconds > 0)
                m_program.switchOnByHandFor(c.output, c.seconds);
            else
                m_program.switchByHand(c.output, c.kind == RemoteCommand::Kind::On);
            switched = true;
            break;
        case RemoteCommand::Kind::AllOff:
            m_program.allOff();
            switched = true;
            break;
        case RemoteCommand::Kind::WebPassword: {
            // With no setter installed the request is refused here, because calling an empty
            // std::function would throw.
            const QString problem =
                m_webPassword ? m_webPassword(c.hash) : QStringLiteral("Sorvik ei võta veebiparooli vastu.");
            if (!problem.isEmpty()) {
                reply.exitCode = ExitCode::Failed;
                reply.err += problem + QLatin1Char('\n');
                return;
            }
            reply.out += QStringLiteral("Veebiparool on muudetud; töötav Sorvik kasutab seda kohe.\n");
            break;
        }
        case RemoteCommand::Kind::Show:
            break;
        }
    }
}
