#pragma once

#include "BoxSimulator.h"
#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "ManualClock.h"
#include "MemoryStore.h"
#include "Program.h"
#include "ProgramTestAccess.h"
#include "StoreLayout.h"

#include <QCoreApplication>

// A program on the box simulator, the memory store, a recording display and a manual clock, with the
// front end's part of the lifecycle as the window program plays it: shown before start-up, and on "Lõpp"
// the window closes, which removes the tray icon and unloads the program.
struct ProgramFixture {
    MemoryStore store;
    BoxSimulator box;
    DisplayRecorder display;
    FakePrompts prompts;
    ManualClock clock;
    Program program{store, box, display, prompts, clock, &prompts};
    OutputTable& t = tableOf(program);

    ProgramFixture()
    {
        display.attach(program);
        QObject::connect(&program, &Program::closeRequested, &program, [this] { closeWindow(); });
    }

    // The window program's start: its window and tray icon, then the start-up sequence.
    void startUp()
    {
        display.events << "show"
                       << "tray+";
        program.startUp();
    }

    // The window closes (its close box, the tray menu's "&Exit", or "Lõpp").
    void closeWindow()
    {
        if (program.phase() == Program::Phase::Ended)
            return;
        display.events << "close"
                       << "tray-";
        if (display.onTrayRemoved)
            display.onTrayRemoved();
        program.unload();
    }

    // What a test wrote into the table, announced.
    void publish() { ProgramTestAccess::publish(program); }

    // A store as a complete earlier run on port 1 left it.
    void prepareCompleteStore()
    {
        MemoryStore scratch;
        DisplayRecorder d;
        FakePrompts p;
        ManualClock c;
        BoxSimulator b;
        Program earlier(scratch, b, d, p, c, &p);
        earlier.startUp();
        for (const QString& section : scratch.sections())
            for (int n = 1; n <= 168; ++n) {
                for (const QString& prefix : {section, Keys::OnTime, Keys::OffTime}) {
                    const QString key = numberedKey(prefix, n);
                    if (scratch.has(section, key))
                        store.set(section, key, scratch.value(section, key));
                }
            }
        for (const QString& key :
             {Keys::MailEnabled, Keys::PrefAdrOnly, Keys::PrefAdrText, Keys::PrefAdrText1, Keys::MailCheckInt,
              Keys::Confirm, Keys::ParoolLubatud, Keys::Subjekt, Keys::Logi, Keys::Port})
            store.set(Sections::Settings, key, scratch.value(Sections::Settings, key));
    }

    void start()
    {
        startUp();
        QCoreApplication::processEvents(); // start-up's notices come once the clock runs
        prompts.shown.clear();
    }

    // The stored value of output n in a per-output section, under the key "<section> n".
    void storeOutput(const QString& section, int n, const QString& value)
    {
        store.set(section, numberedKey(section, n), value);
    }

    // Schedule entries: slot k of output n.
    void setSlot(int n, int k, const QString& onTime, const QString& onDate, const QString& offTime,
                 const QString& offDate)
    {
        slotTime(t.OnTimes[n], k) = onTime;
        slotDate(t.OnTimes[n], k) = onDate;
        slotTime(t.OffTimes[n], k) = offTime;
        slotDate(t.OffTimes[n], k) = offDate;
    }
};
