/*
 * Turns changes of the port problem into notices: a repeated text is dropped, a new one warns, and
 * the all-clear follows only an earlier problem.
 */
#include "JournalDisplay.h"

void JournalDisplay::setPortProblem(const QString& problem)
{
    if (problem == m_problem)
        return;
    const bool wasDown = !m_problem.isEmpty();
    m_problem = problem;
    if (!problem.isEmpty())
        m_notices.message(Notices::Icon::Warning, QStringLiteral("sorvikd"), problem);
    else if (wasDown)
        m_notices.message(Notices::Icon::Information, QStringLiteral("sorvikd"),
                          QStringLiteral("Releed on jälle juhitavad"));
}
