#include "RemoteControl.h"

#include "Program.h"

RemoteControl::RemoteControl(Program& program, std::function<bool()> showWindow)
    : m_program(program), m_showWindow(std::move(showWindow))
{}

QString RemoteControl::statusText(const OutputTable& t)
{
    QString text;
    for (int n = 1; n <= OutputCount; ++n) {
        // a stored 1.5 is no state the box shows as on
        const double state = t.OutputState[n];
        const QString stateText = isSet(state) ? QStringLiteral("sees")
                                  : state == 0 ? QStringLiteral("väljas")
                                               : QStringLiteral("teadmata");
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(n)
                    .arg(stateText, isSet(t.ControlMode[n]) ? QStringLiteral("kella järgi") : QStringLiteral("käsitsi"),
                         isSet(t.OutputMode[n]) ? QStringLiteral("stroboskoop") : QStringLiteral("taimeriga"),
                         t.KeyName[n].trimmed()); // the blanks only pad the name in its box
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
    bool shown = false;
    bool switched = false;
    // The switches are on disk before the answer says so: a crash right after it loses none.
    const auto store = [&] {
        if (switched)
            m_program.saveStatesNow();
    };
    for (const RemoteCommand& c : commands) {
        if (m_program.phase() == Program::Phase::Ended) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik lõpetab tööd.\n");
            store();
            return reply;
        }
        if (c.kind == RemoteCommand::Kind::Show) {
            // once is as good as many
            if (shown)
                continue;
            shown = true;
            if (!m_showWindow || !m_showWindow()) {
                reply.exitCode = ExitCode::Failed;
                reply.err += QStringLiteral("Sorvikul pole akent: ta töötab teenusena (sorvikd).\n");
                store();
                return reply;
            }
            continue;
        }
        if (!m_program.running()) {
            reply.exitCode = ExitCode::Failed;
            reply.err = QStringLiteral("Sorvik alles käivitub; proovi hetke pärast uuesti.\n");
            store();
            return reply;
        }
        switch (c.kind) {
        case RemoteCommand::Kind::Status:
            reply.out += linkProblemLine(m_program.linkStatus()) + statusText(m_program.table());
            break;
        case RemoteCommand::Kind::On:
        case RemoteCommand::Kind::Off:
            m_program.switchByHand(c.output, c.kind == RemoteCommand::Kind::On);
            switched = true;
            break;
        case RemoteCommand::Kind::AllOff:
            m_program.allOff();
            switched = true;
            break;
        case RemoteCommand::Kind::Show:
            break;
        }
    }
    store();
    return reply;
}
