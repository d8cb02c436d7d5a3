#pragma once

#include "OutputTable.h"

#include <cstdint>

class ModemLines;
class SettingsStore;
class MainDisplay;

// Bit n-1 holds output n; 1 exactly when OutputState[n] is 1.
using RelayFrame = std::uint8_t;

RelayFrame frameOf(const OutputTable& table);

// Clocks the eight output states into the box's shift register (DTR data, RTS clock, output 8 first)
// and latches them with the start bit of one transmitted character.
class RelayDriver {
public:
    RelayDriver(ModemLines& lines, const OutputTable& table);

    // Drops the frame when the port cannot be opened; the next frame tries again.
    void SendRelayFrame();
    // Selects the port, opens and closes it; the number stays selected on failure too.
    bool TestPort(int number);

    // First run: when no port is stored, tests port 1 or falls back to port 2 untested. False on the
    // fallback, which ends the first-run completion.
    bool firstRunPortCheck(SettingsStore& store, MainDisplay& display);
    // Start-up: the stored port (0 becomes 1) when it opens, otherwise port 2 untested; both stored.
    void startupPortChoice(SettingsStore& store, MainDisplay& display);

    ModemLines& lines() { return m_lines; }

private:
    ModemLines& m_lines;
    const OutputTable& m_table;
};
