#include "StoreLayout.h"

#include "Clock.h"
#include "MainDisplay.h"
#include "Prompts.h"
#include "SettingsStore.h"

#include <cmath>
#include <limits>

QString numberedKey(const QString& prefix, int number) { return prefix + QLatin1Char(' ') + QString::number(number); }

static bool parseNumber(const QString& text, double& out)
{
    bool ok = false;
    out = text.trimmed().toDouble(&ok);
    return ok && !text.trimmed().isEmpty();
}

// What a whole number can hold; beyond it (and for nan or inf) a stored number is unusable.
static bool parseWholeRange(const QString& text, double& out)
{
    return parseNumber(text, out) && std::isfinite(out) && out >= std::numeric_limits<int>::min() &&
           out <= std::numeric_limits<int>::max();
}

int readNumber(SettingsStore& store, const QString& section, const QString& key, int defaultValue)
{
    double v = 0;
    if (!parseWholeRange(store.read(section, key), v))
        return defaultValue;
    return int(std::round(v));
}

double readFlag(SettingsStore& store, const QString& section, const QString& key, double defaultValue)
{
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
    return qBound(StrobeMinMs, readDuration(store, section, numberedKey(section, output), 100), StrobeMaxMs);
}

QString readKeyName(SettingsStore& store, int output)
{
    return store.read(Sections::Names, numberedKey(Sections::Names, output), missingKeyName(output))
        .left(KeyNameLength);
}

int readPortNumber(SettingsStore& store)
{
    bool ok = false;
    const int n = store.read(Sections::Settings, Keys::Port).trimmed().toInt(&ok);
    return ok ? n : 0;
}

QString numberText(double value) { return QString::number(value, 'g', 15); }

void rewriteSection(SettingsStore& store, const QString& section, const PerOutputInt& values)
{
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
    store.deleteSection(section);
    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            store.write(section, numberedKey(keyPrefix, switchingKeyNumber(n, i)), times[n][i]);
}

void SaveOutputStates(SettingsStore& store, const OutputTable& table)
{
    rewriteSection(store, Sections::Outputs, table.OutputState);
}

void SaveControlModes(SettingsStore& store, const OutputTable& table)
{
    rewriteSection(store, Sections::Control, table.ControlMode);
}

namespace {

// Writes the group's defaults key by key; a store error abandons the rest of the group.
template <typename F> bool writeGroup(SettingsStore& store, const QString& section, int count, F keyAndValue)
{
    for (int k = 1; k <= count; ++k) {
        const auto [key, value] = keyAndValue(k);
        if (!store.write(section, key, value))
            return false;
    }
    return true;
}

bool groupMissing(SettingsStore& store, const QString& section, const QString& firstKey)
{
    return store.read(section, firstKey).isEmpty();
}

} // namespace

void CompleteSettings(CompletionContext& ctx)
{
    OutputTable& t = ctx.table;
    SettingsStore& store = ctx.store;
    ctx.display.setDateLabel(QStringLiteral("AJUPESU..."));
    bool completed = false;
    // A store that takes no writes would otherwise show the notice at every start as if it had been
    // completed; it is told once instead.
    bool writeFailed = false;

    // A group is judged by its first key alone; when it is missing, its defaults are written key by key
    // and applied to the table.
    const auto completeGroup = [&](const QString& section, const QString& prefix, int count,
                                   const std::function<QString(int)>& defaultText, const std::function<void()>& apply) {
        if (!groupMissing(store, section, numberedKey(prefix, 1)))
            return;
        completed = true;
        if (!writeGroup(store, section, count, [&](int k) {
                return std::pair{numberedKey(prefix, k), defaultText(k)};
            }))
            writeFailed = true;
        apply();
    };
    const auto zero = [](int) { return QStringLiteral("0"); };
    const auto hundred = [](int) { return QStringLiteral("100"); };

    completeGroup(Sections::Mode, Sections::Mode, OutputCount, zero, [&] {
        t.OutputMode.fill(0);
        for (Timer* timer : ctx.strobeTimers)
            timer->stop();
    });
    completeGroup(Sections::Control, Sections::Control, OutputCount, zero, [&] { t.ControlMode.fill(0); });
    completeGroup(Sections::Defined, Sections::Defined, OutputCount, zero, [&] { t.TimesDefined.fill(0); });
    completeGroup(Sections::Outputs, Sections::Outputs, OutputCount, zero, [&] { t.OutputState.fill(0); });
    completeGroup(Sections::Names, Sections::Names, OutputCount, defaultKeyName, [&] {
        for (int n = 1; n <= OutputCount; ++n)
            t.KeyName[n] = defaultKeyName(n);
    });
    completeGroup(Sections::OnTimes, Keys::OnTime, OutputCount * EntriesPerList, zero, [&] {
        for (SwitchingList& list : t.OnTimes)
            list.fill(QStringLiteral("0"));
    });
    completeGroup(Sections::OffTimes, Keys::OffTime, OutputCount * EntriesPerList, zero, [&] {
        for (SwitchingList& list : t.OffTimes)
            list.fill(QStringLiteral("0"));
    });
    completeGroup(Sections::StrobeOn, Sections::StrobeOn, OutputCount, hundred, [&] {
        t.StrobeOnMs.fill(100);
        for (Timer* timer : ctx.strobeTimers)
            timer->setInterval(100);
    });
    completeGroup(Sections::StrobeOff, Sections::StrobeOff, OutputCount, hundred, [&] { t.StrobeOffMs.fill(100); });

    const auto completeSetting = [&](const QString& key, const QString& defaultText, bool setsFlag,
                                     const std::function<void()>& apply) {
        if (!store.read(Sections::Settings, key).isEmpty())
            return;
        if (setsFlag)
            completed = true;
        if (!store.write(Sections::Settings, key, defaultText)) {
            writeFailed = true;
            return;
        }
        apply();
    };
    const QString zeroText = QStringLiteral("0");
    completeSetting(QStringLiteral("MailEnabled"), zeroText, true, [&] {
        t.MailEnabled = 0;
        ctx.display.setMailIconVisible(false);
    });
    completeSetting(QStringLiteral("PrefAdrOnly"), zeroText, true, [&] { t.PrefAdrOnly = 0; });
    completeSetting(QStringLiteral("PrefAdrText"), QString(), false, [&] { t.PrefAdrText.clear(); });
    completeSetting(QStringLiteral("PrefAdrText1"), QString(), false, [&] { t.PrefAdrText1.clear(); });
    completeSetting(QStringLiteral("MailCheckInt"), zeroText, true, [&] { t.MailCheckInt = 0; });
    completeSetting(QStringLiteral("Confirm"), zeroText, true, [&] { t.Confirm = 0; });
    completeSetting(QStringLiteral("ParoolLubatud"), zeroText, true, [&] { t.ParoolLubatud = 0; });
    completeSetting(QStringLiteral("Subjekt"), QStringLiteral("kaspurint"), false,
                    [&] { t.Subjekt = QStringLiteral("kaspurint"); });
    completeSetting(QStringLiteral("Logi"), zeroText, true, [&] { t.Logi = 0; });

    t.MailIntervalMinutes = 5;
    ctx.mailTimer.setInterval(60000);
    ctx.mailTimer.stop();

    const bool portChecked = !ctx.firstRunPortCheck || ctx.firstRunPortCheck();

    if (writeFailed) {
        ctx.prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorvik"), StoreNotWritableText);
        return;
    }
    if (!portChecked)
        return;
    if (completed)
        ctx.prompts.message(Prompts::Icon::Information, QStringLiteral("Sorviku info"),
                            QStringLiteral("Sorvik täiendas programmi seadeid. Kontrolli üle!"));
}
