#pragma once

class MainDisplay;
class Notices;
class RelayDriver;
class SettingsStore;

// First run: when no port is stored, tests port 1 or falls back to port 2 untested, and tells that. False
// on the fallback, which ends the first-run completion. The port label shows the port it chose.
bool firstRunPortCheck(RelayDriver& relay, SettingsStore& store, MainDisplay& display, Notices& notices);
// Start-up: the stored port (0 becomes 1) when it opens, otherwise port 2 untested for this run. Only
// a port that opened is stored, so the user's own choice survives a missing adapter. The port label shows
// the port used, and a fallback is told, with the reason the stored port did not open.
void startupPortChoice(RelayDriver& relay, SettingsStore& store, MainDisplay& display, Notices& notices);
