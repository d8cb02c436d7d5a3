#include "StoreLayout.h"

#include "Clock.h"
#include "MainDisplay.h"
#include "Prompts.h"
#include "SettingsStore.h"

QString numberedKey(const QString& prefix, int number) { return prefix + QLatin1Char(' ') + QString::number(number); }

static bool parseNumber(const QString& text, double& out)
{
    bool ok = false;
    out = text.trimmed().toDouble(&ok);
    return ok && !text.trimmed().isEmpty();
}

int readNumber(SettingsStore& store, const QString& section, const QString& key, int defaultValue)
{
    double v = 0;
    if (!parseNumber(store.read(section, key), v))
        return defaultValue;
    return static_cast<int>(qRound64(v));
}

double readDuration(SettingsStore& store, const QString& section, const QString& key, double defaultValue)
{
    double v = 0;
    return parseNumber(store.read(section, key), v) ? v : defaultValue;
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

    const auto completeFlags = [&](const QString& section, PerOutputInt& field, const std::function<void()>& effect) {
        if (!groupMissing(store, section, numberedKey(section, 1)))
            return;
        completed = true;
        writeGroup(store, section, OutputCount, [&](int n) {
            return std::pair{numberedKey(section, n), QStringLiteral("0")};
        });
        for (int n = 1; n <= OutputCount; ++n)
            field[n] = 0;
        if (effect)
            effect();
    };

    completeFlags(Sections::Mode, t.OutputMode, [&] {
        for (Timer* timer : ctx.strobeTimers)
            timer->stop();
    });
    completeFlags(Sections::Control, t.ControlMode, {});
    completeFlags(Sections::Defined, t.TimesDefined, {});
    completeFlags(Sections::Outputs, t.OutputState, {});

    if (groupMissing(store, Sections::Names, numberedKey(Sections::Names, 1))) {
        completed = true;
        writeGroup(store, Sections::Names, OutputCount, [&](int n) {
            return std::pair{numberedKey(Sections::Names, n), defaultKeyName(n)};
        });
        for (int n = 1; n <= OutputCount; ++n)
            t.KeyName[n] = defaultKeyName(n);
    }

    const auto completeTimes = [&](const QString& section, const QString& prefix, PerOutputTimes& times) {
        if (!groupMissing(store, section, numberedKey(prefix, 1)))
            return;
        completed = true;
        writeGroup(store, section, OutputCount * EntriesPerList, [&](int k) {
            return std::pair{numberedKey(prefix, k), QStringLiteral("0")};
        });
        for (int n = 1; n <= OutputCount; ++n)
            for (int i = 1; i <= EntriesPerList; ++i)
                times[n][i] = QStringLiteral("0");
    };
    completeTimes(Sections::OnTimes, Keys::OnTime, t.OnTimes);
    completeTimes(Sections::OffTimes, Keys::OffTime, t.OffTimes);

    const auto completeDurations = [&](const QString& section, PerOutputDouble& field,
                                       const std::function<void()>& effect) {
        if (!groupMissing(store, section, numberedKey(section, 1)))
            return;
        completed = true;
        writeGroup(store, section, OutputCount, [&](int n) {
            return std::pair{numberedKey(section, n), QStringLiteral("100")};
        });
        for (int n = 1; n <= OutputCount; ++n)
            field[n] = 100;
        if (effect)
            effect();
    };
    completeDurations(Sections::StrobeOn, t.StrobeOnMs, [&] {
        for (Timer* timer : ctx.strobeTimers)
            timer->setInterval(100);
    });
    completeDurations(Sections::StrobeOff, t.StrobeOffMs, {});

    const auto completeSetting = [&](const QString& key, const QString& defaultText, bool setsFlag,
                                     const std::function<void()>& apply) {
        if (!store.read(Sections::Settings, key).isEmpty())
            return;
        if (setsFlag)
            completed = true;
        if (!store.write(Sections::Settings, key, defaultText))
            return;
        apply();
    };
    const QString zero = QStringLiteral("0");
    completeSetting(QStringLiteral("MailEnabled"), zero, true, [&] {
        t.MailEnabled = 0;
        ctx.display.setMailIconVisible(false);
    });
    completeSetting(QStringLiteral("PrefAdrOnly"), zero, true, [&] { t.PrefAdrOnly = 0; });
    completeSetting(QStringLiteral("PrefAdrText"), QString(), false, [&] { t.PrefAdrText.clear(); });
    completeSetting(QStringLiteral("PrefAdrText1"), QString(), false, [&] { t.PrefAdrText1.clear(); });
    completeSetting(QStringLiteral("MailCheckInt"), zero, true, [&] { t.MailCheckInt = 0; });
    completeSetting(QStringLiteral("Confirm"), zero, true, [&] { t.Confirm = 0; });
    completeSetting(QStringLiteral("ParoolLubatud"), zero, true, [&] { t.ParoolLubatud = 0; });
    completeSetting(QStringLiteral("Subjekt"), QStringLiteral("kaspurint"), false,
                    [&] { t.Subjekt = QStringLiteral("kaspurint"); });
    completeSetting(QStringLiteral("Logi"), zero, true, [&] { t.Logi = 0; });

    t.MailIntervalMinutes = 5;
    ctx.mailTimer.setInterval(60000);
    ctx.mailTimer.stop();

    if (ctx.firstRunPortCheck && !ctx.firstRunPortCheck())
        return;

    if (completed)
        ctx.prompts.message(Prompts::Icon::Information, QStringLiteral("Sorviku info"),
                            QStringLiteral("Sorvik täiendas programmi seadeid. Kontrolli üle!"));
}
