#pragma once

#include "DisplayRecorder.h"
#include "FakePrompts.h"
#include "MemoryStore.h"
#include "Program.h"
#include "SystemClock.h"
#include "TickGaps.h"

// The program on the wall clock and in-memory doubles (or the store of one's choice), with the gaps between
// its clock's ticks measured.
template <class Box, class Store = MemoryStore> struct WallClockProgram {
    Store store;
    Box box;
    DisplayRecorder display;
    FakePrompts prompts;
    SystemClock wallClock;
    TickGaps ticks{wallClock};
    Clock& clock = ticks;
    Program program{store, box, display, prompts, clock};
};
