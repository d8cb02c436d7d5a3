#pragma once

#include "OutputTable.h"

#include <QString>
#include <array>
#include <functional>

class SettingsStore;
class MainDisplay;
class Notices;
class Timer;

// What the first-run completion reaches besides the table and the store.
struct CompletionContext {
    OutputTable& table;
    SettingsStore& store;
    MainDisplay& display;
    Notices& notices;
    std::array<Timer*, OutputCount> strobeTimers;
    Timer& mailTimer;
    // The port check at first run; false when it fell back to port 2 and the completion ends there.
    std::function<bool()> firstRunPortCheck;
};

// Shown once at start-up, instead of the completion notice, when the completion could not write the store.
inline const QString StoreNotWritableText =
    QStringLiteral("Sorvik ei saanud seadeid salvestada. Muudatused kehtivad ainult selle käivituse ajal!");

void CompleteSettings(CompletionContext& ctx);
