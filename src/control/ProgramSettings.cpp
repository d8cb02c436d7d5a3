#include "MainDisplay.h"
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
    const QString& s = Sections::Settings;
    SettingsValues v;
    v.port = readPortNumber(m_store);
    if (v.port == 0)
        v.port = 1;
    for (int n = 1; n <= OutputCount; ++n)
        table.KeyName[n] = readKeyName(m_store, n);
    v.mailEnabled = readFlag(m_store, s, Keys::MailEnabled, 0) == 1;
    table.MailEnabled = v.mailEnabled ? 1 : 0;
    v.prefAdrOnly = readFlag(m_store, s, Keys::PrefAdrOnly, 0) == 1;
    table.PrefAdrOnly = v.prefAdrOnly ? 1 : 0;
    v.prefAdrText = m_store.read(s, Keys::PrefAdrText);
    table.PrefAdrText = v.prefAdrText;
    v.prefAdrText1 = m_store.read(s, Keys::PrefAdrText1);
    table.PrefAdrText1 = v.prefAdrText1;
    const int interval = readNumber(m_store, s, Keys::MailCheckInt, 0);
    v.mailCheckInt = interval >= 0 && interval <= 2 ? interval : 0;
    table.MailCheckInt = v.mailCheckInt;
    v.confirm = readFlag(m_store, s, Keys::Confirm, 0) == 1;
    table.Confirm = v.confirm ? 1 : 0;
    v.paroolLubatud = readFlag(m_store, s, Keys::ParoolLubatud, 0) == 1;
    table.ParoolLubatud = v.paroolLubatud ? 1 : 0;
    v.subjekt = m_store.read(s, Keys::Subjekt);
    table.Subjekt = v.subjekt;
    // kept as stored: only a change in the dialog makes it 0 or 1
    table.Logi = readFlag(m_store, s, Keys::Logi, 0);
    v.logi = table.Logi == 1;
    return v;
}

std::optional<Refusal> Program::applySettings(const SettingsValues& v, const std::function<void(const Refusal&)>& show)
{
    const auto refuse = [&show](Refusal refusal) {
        show(refusal);
        return std::optional<Refusal>(std::move(refusal));
    };
    const QString& s = Sections::Settings;
    m_store.write(s, Keys::MailEnabled, flagText(v.mailEnabled));
    table.MailEnabled = v.mailEnabled ? 1 : 0;
    m_display.setMailIconVisible(table.MailEnabled == 1);
    m_store.write(s, Keys::PrefAdrOnly, flagText(v.prefAdrOnly));
    table.PrefAdrOnly = v.prefAdrOnly ? 1 : 0;
    if (v.prefAdrText.isEmpty() && table.PrefAdrOnly == 1)
        return refuse({Refusal::Reason::FirstAddressEmpty, settingsError,
                       QStringLiteral("1. eelistatud aadressi väli on tühi!")});
    m_store.write(s, Keys::PrefAdrText, v.prefAdrText);
    m_store.write(s, Keys::PrefAdrText1, v.prefAdrText1);
    table.PrefAdrText = v.prefAdrText;
    table.PrefAdrText1 = v.prefAdrText1;
    table.MailCheckInt = std::max(0, v.mailCheckInt);
    m_store.write(s, Keys::MailCheckInt, QString::number(table.MailCheckInt));
    m_store.write(s, Keys::Confirm, flagText(v.confirm));
    table.Confirm = v.confirm ? 1 : 0;

    // The port test selects the chosen port; after a failure, once it has been told, the frames go
    // back to the one they used.
    const int previous = m_relay->portNumber();
    if (v.port < 1 || !m_relay->TestPort(v.port)) {
        std::optional<Refusal> refusal = refuse({Refusal::Reason::PortNotActivated, QStringLiteral("Sorvik"),
                                                 QStringLiteral("Valitud pordi aktiveerimine ei õnnestunud")});
        m_relay->selectPort(previous);
        m_display.setPortLabel(QString::number(previous));
        return refusal;
    }
    m_store.write(s, Keys::Port, QString::number(v.port));
    m_display.setPortLabel(QString::number(m_relay->portNumber()));

    armMailTimer();

    if (v.subjekt.isEmpty() && table.MailEnabled == 1)
        return refuse({Refusal::Reason::KeywordEmpty, settingsError, QStringLiteral("Tunnussõna väli on tühi!")});
    m_store.write(s, Keys::Subjekt, v.subjekt);
    table.Subjekt = v.subjekt;
    m_store.write(s, Keys::ParoolLubatud, flagText(v.paroolLubatud));
    table.ParoolLubatud = v.paroolLubatud ? 1 : 0;
    m_store.write(s, Keys::Logi, flagText(v.logi));
    table.Logi = v.logi ? 1 : 0;
    return std::nullopt;
}

void Program::showKeyNames()
{
    for (int n = 1; n <= OutputCount; ++n)
        m_display.setFrameCaption(n, table.KeyName[n]);
}
