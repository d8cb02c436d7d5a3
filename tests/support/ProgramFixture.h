#pragma once

#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "StoreLayout.h"

// A program on the box simulator, the memory store, a recording display and a manual clock.
struct ProgramFixture {
    MemoryStore store;
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program{store, box, display, prompts, clock};
    OutputTable& t = program.table;

    ProgramFixture()
    {
        display.onClose = [this] { program.unload(); };
    }

    // A store as a complete earlier run on port 1 left it.
    void prepareCompleteStore()
    {
        MemoryStore scratch;
        DisplayRecorder d;
        FakePrompts p;
        ManualClock c;
        BoxSimulator b;
        Program earlier(scratch, b, d, p, c);
        earlier.startUp();
        for (const QString& section : scratch.sections())
            for (int n = 1; n <= 168; ++n) {
                for (const QString& prefix : {section, Keys::OnTime, Keys::OffTime}) {
                    const QString key = numberedKey(prefix, n);
                    if (scratch.has(section, key))
                        store.set(section, key, scratch.value(section, key));
                }
            }
        for (const char* key : {"MailEnabled", "PrefAdrOnly", "PrefAdrText", "PrefAdrText1", "MailCheckInt", "Confirm",
                                "ParoolLubatud", "Subjekt", "Logi", "Järjestikport"})
            store.set(Sections::Settings, QString::fromUtf8(key),
                      scratch.value(Sections::Settings, QString::fromUtf8(key)));
    }

    void start()
    {
        program.startUp();
        prompts.shown.clear();
    }

    // Schedule entries: slot k of output n.
    void setSlot(int n, int k, const QString& onTime, const QString& onDate, const QString& offTime,
                 const QString& offDate)
    {
        t.OnTimes[n][2 * k - 1] = onTime;
        t.OnTimes[n][2 * k] = onDate;
        t.OffTimes[n][2 * k - 1] = offTime;
        t.OffTimes[n][2 * k] = offDate;
    }
};
