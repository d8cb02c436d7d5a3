#include "Clock.h"
#include "MainDisplay.h"
#include "Program.h"
#include "RelayDriver.h"
#include "StoreLayout.h"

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

// QSettings rewrites and syncs its whole file for every change, and a strobe changes its output ten
// times a second. A change by hand, by the clock or by mail is saved in the tick that made it; what
// a running strobe flips is saved once a second.
void Program::saveTickStates(const QDateTime& now)
{
    PerOutputDouble states = table.OutputState;
    const bool strobeDue = !m_strobeStatesSavedAt.isValid() || qAbs(m_strobeStatesSavedAt.msecsTo(now)) >= 1000;
    bool strobing = false;
    for (int n = 1; n <= OutputCount; ++n) {
        if (table.OutputMode[n] != 1 || !m_StroboTaimer[n - 1]->isActive())
            continue;
        strobing = true;
        if (!strobeDue && m_statesSaved)
            states[n] = m_savedStates[n];
    }
    if (strobing && strobeDue)
        m_strobeStatesSavedAt = now;
    // Only this tick writes the section after start-up; an unchanged one would cost a third of the tick.
    if (m_statesSaved && states == m_savedStates)
        return;
    rewriteSection(m_store, Sections::Outputs, states);
    m_savedStates = states;
    m_statesSaved = true;
}
