#pragma once

#include <QString>
#include <array>

// Output numbers 1..8 index the arrays directly; element 0 is never used.
inline constexpr int OutputCount = 8;
inline constexpr int EntriesPerList = 21; // ten slots of time + date, then the daily flag
inline constexpr int DailyFlagEntry = 21;
inline constexpr int SlotCount = 10;

using PerOutputInt = std::array<int, OutputCount + 1>;
using PerOutputDouble = std::array<double, OutputCount + 1>;
using PerOutputText = std::array<QString, OutputCount + 1>;
using SwitchingList = std::array<QString, EntriesPerList + 1>; // entries 1..21

// The two texts are one: the same characters in the same place. A text that was written since it was
// copied has detached and lies elsewhere, so this tells "unchanged" without comparing contents.
inline bool sameCharacters(const QString& a, const QString& b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}
using PerOutputTimes = std::array<SwitchingList, OutputCount + 1>;

// A switching list holds slot k (1..10) as its time entry followed by its date entry.
constexpr int timeEntry(int slot) { return 2 * slot - 1; }
constexpr int dateEntry(int slot) { return 2 * slot; }
inline QString& slotTime(SwitchingList& list, int slot) { return list[timeEntry(slot)]; }
inline const QString& slotTime(const SwitchingList& list, int slot) { return list[timeEntry(slot)]; }
inline QString& slotDate(SwitchingList& list, int slot) { return list[dateEntry(slot)]; }
inline const QString& slotDate(const SwitchingList& list, int slot) { return list[dateEntry(slot)]; }
inline QString& dailyFlag(SwitchingList& list) { return list[DailyFlagEntry]; }
inline const QString& dailyFlag(const SwitchingList& list) { return list[DailyFlagEntry]; }

// Longest output name the switching-times dialog accepts; longer stored names are cut to it on reading.
inline constexpr int KeyNameLength = 12;

// The shared table of the eight outputs and the program settings.
// Flags keep whatever number the store held (a stored 2 stays 2 and is saved back as 2, a stored 0.6
// stays 0.6), so they are held as doubles; every test that means "set" compares with 1.
struct OutputTable {
    PerOutputDouble OutputState{};
    PerOutputDouble ControlMode{};
    PerOutputDouble OutputMode{};
    PerOutputTimes OnTimes{};
    PerOutputTimes OffTimes{};
    PerOutputDouble StrobeOnMs{};
    PerOutputDouble StrobeOffMs{};
    PerOutputDouble TimesDefined{};
    PerOutputText KeyName{};

    double MailEnabled = 0;
    double PrefAdrOnly = 0;
    QString PrefAdrText;
    QString PrefAdrText1;
    int MailCheckInt = 0;
    double Confirm = 0;
    double ParoolLubatud = 0;
    QString Subjekt;
    double Logi = 0;

    int MailIntervalMinutes = 0;
    int EditedOutput = 0;

    QString LineBreak;
};

// Every stored flag counts as set only when it is exactly 1: a stored 1.5 or 0.6 is no "on".
inline bool isSet(double flag) { return flag == 1; }

// An entry is unset when it holds the number 0 or the text "0" (an empty text is not unset).
bool isUnsetEntry(const QString& entry);

// An entry text that holds the number 1 (the daily flag as the dialog or the store wrote it).
bool isOneEntry(const QString& entry);

// A date entry as DD.MM.YYYY (leading zeros optional); invalid when it is no date.
class QDate;
QDate parseDateEntry(const QString& entry);

// The last eight characters of a time entry: only they take part in matching.
QString timePart(const QString& entry);

// Key number of entry i (1..21) of output n (1..8) in the switching-time sections.
constexpr int switchingKeyNumber(int output, int entry) { return entry + EntriesPerList * (output - 1); }

// "Väljund", a blank and the number, padded with blanks to twelve characters.
QString defaultKeyName(int output);
// What start-up reads for a missing name: "Väljund", two blanks and the number.
QString missingKeyName(int output);

// A number of the table as the store and the dialogs write it: up to 15 digits, no trailing zeros.
QString numberText(double value);

// 5 × (MailCheckInt + 1), bounded so that counting it down a minute at a time can never overflow.
int mailIntervalMinutes(int mailCheckInt);
// The same interval in seconds, bounded to what an int holds.
int mailIntervalSeconds(int mailCheckInt);
