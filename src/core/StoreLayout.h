#pragma once

#include "OutputTable.h"
#include "StoreKeys.h"

#include <QString>

class SettingsStore;

// "prefix N": a per-output or per-entry key.
QString numberedKey(const QString& prefix, int number);

// Reading rules at the store boundary: a missing or empty value, or one that is no number, reads as the
// default; a number is used unchanged, also outside the values the program writes. A number that no whole
// number can hold (nan, inf, 1e30) reads as the default too.
int readNumber(SettingsStore& store, const QString& section, const QString& key, int defaultValue);
// A flag as stored, fractions kept: "0.6" stays 0.6 and so counts as not set.
double readFlag(SettingsStore& store, const QString& section, const QString& key, double defaultValue);
double readDuration(SettingsStore& store, const QString& section, const QString& key, double defaultValue);
// A strobe duration, clamped to what the switching-times dialog accepts.
double readStrobeMs(SettingsStore& store, const QString& section, int output);
inline constexpr double StrobeMinMs = 100;
inline constexpr double StrobeMaxMs = 1000;
// KeyName[output], cut to what the dialog accepts (the store keeps the whole text).
QString readKeyName(SettingsStore& store, int output);
// "Järjestikport": 0 when missing or not a whole number.
int readPortNumber(SettingsStore& store);

// Save convention: delete the section, then write all its keys in ascending order; failures ignored.
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputInt& values);
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputDouble& values);
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputText& values);
void rewriteTimes(SettingsStore& store, const QString& section, const QString& keyPrefix, const PerOutputTimes& times);

// Start-up's read of the table: switching times, control modes, modes, strobe durations, names, the
// defined flags and the settings. The output states come separately (RestoreOutputStates).
void loadOutputTable(SettingsStore& store, OutputTable& table);
void SaveOutputStates(SettingsStore& store, const OutputTable& table);
void SaveControlModes(SettingsStore& store, const OutputTable& table);
