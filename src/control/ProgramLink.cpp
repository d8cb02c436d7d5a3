#include "MainDisplay.h"
#include "Program.h"

// Until start-up has read "Logi", nothing is logged; start-up calls this again at its end.
void Program::showLinkStatus(const LinkStatus& status)
{
    const bool canLog = running();
    if (status.working) {
        m_display.setPortProblem({});
        if (m_linkDownLogged && canLog)
            Q_EMIT linkRestored(status.device);
        m_linkDownLogged = false;
        return;
    }
    const QString where = status.device + QStringLiteral(": ") + status.problem;
    m_display.setPortProblem(QStringLiteral("Releed ei saa juhtida: ") + where);
    if (!m_linkDownLogged && canLog) {
        Q_EMIT linkLost(where);
        m_linkDownLogged = true;
    }
}
