/*
 * Queues notices and empties the queue before telling them, so one added meanwhile waits for
 * another call.
 */
#include "HeldNotices.h"

void HeldNotices::message(Icon icon, const QString& title, const QString& text) { m_held.append({icon, title, text}); }

void HeldNotices::tellTo(Notices& notices)
{
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& h : held)
        notices.message(h.icon, h.title, h.text);
}
