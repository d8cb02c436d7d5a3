#pragma once

#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "Program.h"
#include "QSettingsStore.h"

#include <QCoreApplication>
#include <QStringList>

// One whole run of the program on a real store file: start-up, three clock ticks, the window closed,
// the store flushed to disk.
struct StoreFileRun {
    QSettingsStore store;
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program{store, box, display, prompts, clock};

    explicit StoreFileRun(const QString& file) : store(file)
    {
        program.startUp();
        QCoreApplication::processEvents(); // start-up's notices, told once the clock runs
        clock.advance(30);
        program.unload(); // the window closed
        store.flush();
    }

    // The texts of the messages shown, in order.
    QStringList texts() const
    {
        QStringList out;
        for (const auto& m : prompts.shown)
            out << m.text;
        return out;
    }
};
