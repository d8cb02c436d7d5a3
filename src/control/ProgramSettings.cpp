/*
 * Moves the settings between the store, the output table and the dialog's values, and notes which
 * output is being edited. Opening the dialog reads each setting from the store into the returned
 * values and, the port apart, into the table as well. Accepting it runs the other way, one setting
 * after another, and stops at the first refusal, with the mail switch written first and the log
 * flag last. Each method holds a Change for its whole run, so differences in the table are
 * announced on every return path.
 */
#include "Program.h"
#include "RelayDriver.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

namespace {

const QString settingsError = QStringLiteral("Sorviku seadete viga...");

QString flagText(bool set) { return set ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

SettingsValues Program::settingsForDialog()
{
    const Change change(*this);
    const QString& s = Sections::Settings;
    SettingsValues v;
    // A port number of 0 is offered as 1 in the dialog only; the store keeps its value until
    // applySettings() has passed the port test.
    v.port = readPortNumber(m_store);
    if (v.port == 0)
        v.port = 1;
    for (int n = 1; n <= OutputCount; ++n)
        m_table.KeyName[n] = readKeyName(m_store, n);
    v.MailEnabled = isSet(readFlag(m_store, s, Keys::MailEnabled, 0));
    m_table.MailEnabled = v.MailEnabled ? 1 : 0;
    v.PrefAdrOnly = isSet(readFlag(m_store, s, Keys::PrefAdrOnly, 0));
    m_table.PrefAdrOnly = v.PrefAdrOnly ? 1 : 0;
    v.PrefAdrText = m_store.read(s, Keys::PrefAdrText);
    m_table.PrefAdrText = v.PrefAdrText;
    v.PrefAdrText1 = m_store.read(s, Keys::PrefAdrText1);
    m_table.PrefAdrText1 = v.PrefAdrText1;
    // Only 0 to 2 are accepted: a stored 2 means 5 × (2 + 1) = 15 minutes, while a stored 7 falls
    // back to 0, which is 5 minutes.
    const int interval = readNumber(m_store, s, Keys::MailCheckInt, 0);
    v.MailCheckInt = interval >= 0 && interval <= 2 ? interval : 0;
    m_table.MailCheckInt = v.MailCheckInt;
    v.Confirm = isSet(readFlag(m_store, s, Keys::Confirm, 0));
    m_table.Confirm = v.Confirm ? 1 : 0;
    v.ParoolLubatud = isSet(readFlag(m_store, s, Keys::ParoolLubatud, 0));
    m_table.ParoolLubatud = v.ParoolLubatud ? 1 : 0;
    v.Subjekt = m_store.read(s, Keys::Subjekt);
    m_table.Subjekt = v.Subjekt;
    // kept as stored: only a change in the dialog makes it 0 or 1
    m_table.Logi = readFlag(m_store, s, Keys::Logi, 0);
    v.Logi = isSet(m_table.Logi);
    return v;
}

std::optional<Refusal> Program::applySettings(const SettingsValues& v, const std::function<void(const Refusal&)>& show)
{
    const Change change(*this);
    // show runs before the refusal is moved into the result, because the move may empty its texts.
    // It must hold a callable, as calling an empty std::function throws.
    const auto refuse = [&show](Refusal refusal) {
        show(refusal);
        return std::optional<Refusal>(std::move(refusal));
    };
    const QString& s = Sections::Settings;
    m_store.write(s, Keys::MailEnabled, flagText(v.MailEnabled));
    m_table.MailEnabled = v.MailEnabled ? 1 : 0;
    publish(); // the mail icon follows the box at once, before any refusal is shown
    m_store.write(s, Keys::PrefAdrOnly, flagText(v.PrefAdrOnly));
    m_table.PrefAdrOnly = v.PrefAdrOnly ? 1 : 0;
    // An empty first address is accepted while the preferred-only flag is off. A refusal here
    // leaves both addresses as they were, in the store and in the table.
    if (v.PrefAdrText.isEmpty() && isSet(m_table.PrefAdrOnly))
        return refuse({Refusal::Reason::FirstAddressEmpty, settingsError,
                       QStringLiteral("1. eelistatud aadressi väli on tühi!")});
    m_store.write(s, Keys::PrefAdrText, v.PrefAdrText);
    m_store.write(s, Keys::PrefAdrText1, v.PrefAdrText1);
    m_table.PrefAdrText = v.PrefAdrText;
    m_table.PrefAdrText1 = v.PrefAdrText1;
    m_table.MailCheckInt = std::max(0, v.MailCheckInt);
    m_store.write(s, Keys::MailCheckInt, QString::number(m_table.MailCheckInt));
    m_store.write(s, Keys::Confirm, flagText(v.Confirm));
    m_table.Confirm = v.Confirm ? 1 : 0;

    // The port test selects the chosen port; after a failure the frames go back to the one they used
    // before the refusal is shown, since nobody may be there to close it.
    const int previous = m_relay->portNumber();
    if (v.port < 1 || !m_relay->TestPort(v.port)) {
        m_relay->selectPort(previous);
        showPort();
        return refuse({Refusal::Reason::PortNotActivated, QStringLiteral("Sorvik"),
                       QStringLiteral("Valitud pordi aktiveerimine ei õnnestunud")});
    }
    // Reached only after the test has passed, so a port that failed it is never stored here.
    m_store.write(s, Keys::Port, QString::number(v.port));
    showPort();

    // Needs the mail flag and interval already in the table, since it takes no arguments.
    armMailTimer();

    // By now the port and the mail timer follow the new values; a refusal holds back only the
    // keyword, ParoolLubatud and the log flag.
    if (v.Subjekt.isEmpty() && isSet(m_table.MailEnabled))
        return refuse({Refusal::Reason::KeywordEmpty, settingsError, QStringLiteral("Tunnussõna väli on tühi!")});
    m_store.write(s, Keys::Subjekt, v.Subjekt);
    m_table.Subjekt = v.Subjekt;
    m_store.write(s, Keys::ParoolLubatud, flagText(v.ParoolLubatud));
    m_table.ParoolLubatud = v.ParoolLubatud ? 1 : 0;
    m_store.write(s, Keys::Logi, flagText(v.Logi));
    m_table.Logi = v.Logi ? 1 : 0;
    return std::nullopt;
}

void Program::setEditedOutput(int output)
{
    const Change change(*this);
    m_table.EditedOutput = output;
}
