/*
 * Passes on Program's output states through one timer per output. While the timer is idle,
 * changed() emits at once and starts it; while it runs, changed() only records, and
 * intervalEnded() decides whether to emit.
 */
#include "CoalescedStates.h"

#include "Clock.h"
#include "Program.h"

CoalescedStates::CoalescedStates(Program& program, Clock& clock, int intervalMs)
{
    for (int n = 1; n <= OutputCount; ++n) {
        m_holds[n] = clock.createTimer(QStringLiteral("Coalesce%1").arg(n));
        m_holds[n]->setInterval(intervalMs);
        m_holds[n]->setHandler([this, n] { intervalEnded(n); });
        m_sent[n] = m_latest[n] = program.table().OutputState[n];
    }
    connect(&program, &Program::outputStateChanged, this, &CoalescedStates::changed);
}

CoalescedStates::~CoalescedStates() = default;

void CoalescedStates::changed(int output, double state)
{
    m_latest[output] = state;
    if (m_holds[output]->isActive()) {
        m_held[output] = true;
        return;
    }
    m_sent[output] = state;
    m_holds[output]->start();
    Q_EMIT outputStateChanged(output, state);
}

void CoalescedStates::intervalEnded(int output)
{
    // A held output that went 0, 1, 0 ends at the state last sent, so nothing goes out and the
    // timer stops.
    const bool send = m_held[output] && m_latest[output] != m_sent[output];
    m_held[output] = false;
    if (!send) {
        m_holds[output]->stop();
        return;
    }
    // the next interval holds what follows this one
    m_sent[output] = m_latest[output];
    Q_EMIT outputStateChanged(output, m_sent[output]);
}
