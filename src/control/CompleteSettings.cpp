/*
 * Fills in what the store lacks at start-up and puts the same defaults into the output table.
 * Groups of numbered keys go through completeGroup, single keys of the settings section through
 * completeSetting; both record in completed and writeFailed what the end of the function has to
 * tell. The mail timer is then reset and the port check runs, before at most one closing notice.
 * Program::startUp calls this before it loads the table from the store.
 */
#include "CompleteSettings.h"

#include "Clock.h"
#include "MainDisplay.h"
#include "Notices.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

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

// A first key stored with empty text counts as missing too: the whole group is then written anew,
// over whatever its later keys held.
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
        // The table takes the defaults even when the write failed, and the failure is told at the
        // end.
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
    // One run of numbers covers all outputs: 8 outputs with 21 entries each give keys 1 to 168.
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
        // PrefAdrText and PrefAdrText1 have an empty default, so they read as missing again at the
        // next start; if they set the flag, the completion notice would return every time.
        if (setsFlag)
            completed = true;
        if (!store.write(Sections::Settings, key, defaultText)) {
            writeFailed = true;
            return;
        }
        apply();
    };
    const QString zeroText = QStringLiteral("0");
    completeSetting(Keys::MailEnabled, zeroText, true, [&] { t.MailEnabled = 0; });
    completeSetting(Keys::PrefAdrOnly, zeroText, true, [&] { t.PrefAdrOnly = 0; });
    completeSetting(Keys::PrefAdrText, QString(), false, [&] { t.PrefAdrText.clear(); });
    completeSetting(Keys::PrefAdrText1, QString(), false, [&] { t.PrefAdrText1.clear(); });
    completeSetting(Keys::MailCheckInt, zeroText, true, [&] { t.MailCheckInt = 0; });
    completeSetting(Keys::Confirm, zeroText, true, [&] { t.Confirm = 0; });
    completeSetting(Keys::ParoolLubatud, zeroText, true, [&] { t.ParoolLubatud = 0; });
    completeSetting(Keys::Subjekt, QStringLiteral("kaspurint"), false,
                    [&] { t.Subjekt = QStringLiteral("kaspurint"); });
    completeSetting(Keys::Logi, zeroText, true, [&] { t.Logi = 0; });

    // Done at every start, whether or not anything was missing. The timer ticks once a minute and
    // stays stopped here; Program::armMailTimer starts it later if mail is enabled, with the
    // countdown taken from MailCheckInt.
    t.MailIntervalMinutes = 5;
    ctx.mailTimer.setInterval(60000);
    ctx.mailTimer.stop();

    // Without a check function the port counts as checked. The call comes before the notices
    // because its result decides whether the completion notice may follow.
    const bool portChecked = !ctx.firstRunPortCheck || ctx.firstRunPortCheck();

    if (writeFailed) {
        ctx.notices.message(Notices::Icon::Critical, QStringLiteral("Sorvik"), StoreNotWritableText);
        return;
    }
    // The fallback has already given its own warning, so the completion notice is left out.
    if (!portChecked)
        return;
    if (completed)
        ctx.notices.message(Notices::Icon::Information, QStringLiteral("Sorviku info"),
                            QStringLiteral("Sorvik täiendas programmi seadeid. Kontrolli üle!"));
}
