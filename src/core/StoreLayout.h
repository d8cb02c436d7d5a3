#pragma once

#include "OutputTable.h"

#include <QString>
#include <array>
#include <functional>

class SettingsStore;
class MainDisplay;
class Prompts;
class Timer;

namespace Sections {
inline const QString Outputs = QStringLiteral("Väljundid");
inline const QString Control = QStringLiteral("Juhtimine");
inline const QString Mode = QStringLiteral("Mode");
inline const QString Defined = QStringLiteral("Initsialiseeritud");
inline const QString OnTimes = QStringLiteral("Sisseajad");
inline const QString OffTimes = QStringLiteral("Väljaajad");
inline const QString StrobeOn = QStringLiteral("StroboSees");
inline const QString StrobeOff = QStringLiteral("StroboVäljas");
inline const QString Names = QStringLiteral("KlahviNimi");
inline const QString Settings = QStringLiteral("Seaded");
inline const QString Ports = QStringLiteral("Pordid");
} // namespace Sections

namespace Keys {
inline const QString OnTime = QStringLiteral("Sisseaeg");
inline const QString OffTime = QStringLiteral("Väljaaeg");
inline const QString Port = QStringLiteral("Järjestikport");
} // namespace Keys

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

QString numberText(double value);

// Save convention: delete the section, then write all its keys in ascending order; failures ignored.
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputInt& values);
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputDouble& values);
void rewriteSection(SettingsStore& store, const QString& section, const PerOutputText& values);
void rewriteTimes(SettingsStore& store, const QString& section, const QString& keyPrefix, const PerOutputTimes& times);

void SaveOutputStates(SettingsStore& store, const OutputTable& table);
void SaveControlModes(SettingsStore& store, const OutputTable& table);

// What the first-run completion reaches besides the table and the store.
struct CompletionContext {
    OutputTable& table;
    SettingsStore& store;
    MainDisplay& display;
    Prompts& prompts;
    std::array<Timer*, OutputCount> strobeTimers;
    Timer& mailTimer;
    // The port check at first run; false when it fell back to port 2 and the completion ends there.
    std::function<bool()> firstRunPortCheck;
};

// Shown once at start-up, instead of the completion notice, when the completion could not write the store.
inline const QString StoreNotWritableText =
    QStringLiteral("Sorvik ei saanud seadeid salvestada. Muudatused kehtivad ainult selle käivituse ajal!");

void CompleteSettings(CompletionContext& ctx);
