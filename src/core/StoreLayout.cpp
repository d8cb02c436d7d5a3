/*
 * Maps the output table to sections and numbered keys of the settings store and back. The read
 * helpers fetch text and turn missing or unusable numbers into a default, so loadOutputTable fills
 * the table without a failure path. The rewrite functions replace a section as a whole, one key
 * per output or per switching entry, and the Save functions apply them to single members of the
 * table. Outputs and entries count from 1, in the arrays as in the loops that build the keys.
 */
#include "StoreLayout.h"

#include "SettingsStore.h"

#include <cmath>
#include <limits>

// "Sisse" and 3 give "Sisse 3". Loading and saving both build their numbered keys here, so another
// form would no longer find the values already stored.
QString numberedKey(const QString& prefix, int number) { return prefix + QLatin1Char(' ') + QString::number(number); }

static bool parseNumber(const QString& text, double& out)
{
    bool ok = false;
    // The output is overwritten even when the parse fails, so callers must look at the result
    // before using it.
    out = text.trimmed().toDouble(&ok);
    return ok && !text.trimmed().isEmpty();
}

// What a whole number can hold; beyond it (and for nan or inf) a stored number is unusable.
static bool parseWholeRange(const QString& text, double& out)
{
    // Fractions pass this test. The bounds are whole numbers, so the rounding in readNumber cannot
    // step past them and its cast to int stays defined.
    return parseNumber(text, out) && std::isfinite(out) && out >= std::numeric_limits<int>::min() &&
           out <= std::numeric_limits<int>::max();
}

int readNumber(SettingsStore& store, const QString& section, const QString& key, int defaultValue)
{
    double v = 0;
    if (!parseWholeRange(store.read(section, key), v))
        return defaultValue;
    // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3.
    return int(std::round(v));
}

double readFlag(SettingsStore& store, const QString& section, const QString& key, double defaultValue)
{
    // The number comes back as stored, not reduced to 0 or 1: "2" stays 2 and "0.5" stays 0.5.
    double v = 0;
    return parseWholeRange(store.read(section, key), v) ? v : defaultValue;
}

double readDuration(SettingsStore& store, const QString& section, const QString& key, double defaultValue)
{
    double v = 0;
    return parseWholeRange(store.read(section, key), v) ? v : defaultValue;
}

double readStrobeMs(SettingsStore& store, const QString& section, int output)
{
    // A missing or unreadable time starts as 100 and is then clamped like a stored one; an entry
    // below the range comes out as StrobeMinMs.
    return qBound(StrobeMinMs, readDuration(store, section, numberedKey(section, output), 100), StrobeMaxMs);
}

QString readKeyName(SettingsStore& store, int output)
{
    // The fallback name is for a missing key; a name stored as empty text stays empty. The cut
    // applies to the fallback too.
    return store.read(Sections::Names, numberedKey(Sections::Names, output), missingKeyName(output))
        .left(KeyNameLength);
}

int readPortNumber(SettingsStore& store)
{
    bool ok = false;
    // Unlike readNumber this takes whole numbers only: "3" gives 3, while "3.0", a missing key and
    // other text give 0.
    const int n = store.read(Sections::Settings, Keys::Port).trimmed().toInt(&ok);
    return ok ? n : 0;
}

void rewriteSection(SettingsStore& store, const QString& section, const PerOutputInt& values)
{
    // Deleting first drops keys that the loop does not write, such as numbers above OutputCount.
    // QSettingsStore only marks the deletion until the event loop or a commit finishes it, so keys
    // written again here stay in place.
    store.deleteSection(section);
    for (int n = 1; n <= OutputCount; ++n)
        store.write(section, numberedKey(section, n), QString::number(values[n]));
}

void rewriteSection(SettingsStore& store, const QString& section, const PerOutputDouble& values)
{
    store.deleteSection(section);
    for (int n = 1; n <= OutputCount; ++n)
        store.write(section, numberedKey(section, n), numberText(values[n]));
}

void rewriteSection(SettingsStore& store, const QString& section, const PerOutputText& values)
{
    store.deleteSection(section);
    for (int n = 1; n <= OutputCount; ++n)
        store.write(section, numberedKey(section, n), values[n]);
}

void rewriteTimes(SettingsStore& store, const QString& section, const QString& keyPrefix, const PerOutputTimes& times)
{
    // One section holds the entries of all outputs, so switchingKeyNumber folds output and entry
    // into one number; loadOutputTable must number them the same way.
    store.deleteSection(section);
    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            store.write(section, numberedKey(keyPrefix, switchingKeyNumber(n, i)), times[n][i]);
}

// Overwrites the members it reads, with defaults where the store has nothing. OutputState is not
// among them and keeps what the caller had.
void loadOutputTable(SettingsStore& store, OutputTable& table)
{
    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            table.OnTimes[n][i] =
                store.read(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(n, i)), QStringLiteral("0"));
    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            table.OffTimes[n][i] = store.read(Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(n, i)),
                                              QStringLiteral("0"));
    // Section by section, as start-up always read them.
    for (int n = 1; n <= OutputCount; ++n)
        table.ControlMode[n] = readFlag(store, Sections::Control, numberedKey(Sections::Control, n), 0);
    for (int n = 1; n <= OutputCount; ++n)
        table.OutputMode[n] = readFlag(store, Sections::Mode, numberedKey(Sections::Mode, n), 0);
    for (int n = 1; n <= OutputCount; ++n)
        table.StrobeOnMs[n] = readStrobeMs(store, Sections::StrobeOn, n);
    for (int n = 1; n <= OutputCount; ++n)
        table.StrobeOffMs[n] = readStrobeMs(store, Sections::StrobeOff, n);
    for (int n = 1; n <= OutputCount; ++n)
        table.KeyName[n] = readKeyName(store, n);
    for (int n = 1; n <= OutputCount; ++n)
        table.TimesDefined[n] = readFlag(store, Sections::Defined, numberedKey(Sections::Defined, n), 0);

    const QString& s = Sections::Settings;
    // These settings exist once, not per output, so their keys carry no number. Missing flags and
    // the interval read as 0, missing texts as empty.
    table.PrefAdrOnly = readFlag(store, s, Keys::PrefAdrOnly, 0);
    table.PrefAdrText = store.read(s, Keys::PrefAdrText);
    table.PrefAdrText1 = store.read(s, Keys::PrefAdrText1);
    table.MailCheckInt = readNumber(store, s, Keys::MailCheckInt, 0);
    table.ParoolLubatud = readFlag(store, s, Keys::ParoolLubatud, 0);
    table.Confirm = readFlag(store, s, Keys::Confirm, 0);
    table.MailEnabled = readFlag(store, s, Keys::MailEnabled, 0);
    table.Subjekt = store.read(s, Keys::Subjekt);
    table.Logi = readFlag(store, s, Keys::Logi, 0);
}

void SaveOutputStates(SettingsStore& store, const OutputTable& table)
{
    // All states are written each time; QSettingsStore skips the values it already holds, so
    // unchanged states cost no disk write.
    rewriteSection(store, Sections::Outputs, table.OutputState);
}

void SaveControlModes(SettingsStore& store, const OutputTable& table)
{
    rewriteSection(store, Sections::Control, table.ControlMode);
}
