#pragma once

#include "Program.h"

#include <QElapsedTimer>
#include <algorithm>

// The program's 10 ms clock on the wall clock, with the largest gap between two of its ticks.
struct TickGaps {
    qint64 largestMs = 0;
    QElapsedTimer sinceTick;

    void watch(Program& program)
    {
        program.timer1().setHandler([this, &program] {
            if (sinceTick.isValid())
                largestMs = std::max(largestMs, sinceTick.elapsed());
            sinceTick.restart();
            program.timer1Tick();
        });
    }
    // Forgets the gaps so far: the next tick starts the count.
    void restart()
    {
        largestMs = 0;
        sinceTick.invalidate();
    }
};
