#pragma once

#include "Notices.h"

#include <QList>

// Notices that start-up gathers and tells only once the clock runs: a message box opened during
// start-up would hold the first frame and the clock until someone closed it.
class HeldNotices : public Notices {
public:
    void message(Icon icon, const QString& title, const QString& text) override;

    // Everything gathered, in order, to the real notices; nothing is kept.
    void tellTo(Notices& notices);
    bool isEmpty() const { return m_held.isEmpty(); }

private:
    struct Held {
        Icon icon;
        QString title;
        QString text;
    };
    QList<Held> m_held;
};
