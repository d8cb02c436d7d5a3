#pragma once

#include "LogonPrompt.h"

#include <QString>
#include <functional>

class Autostart;
class Program;
class Prompts;
class QWidget;
class SettingsStore;

// What the dialogs reach beyond the program where this machine has it; what is left out, they do not offer.
struct DialogServices {
    // The store the mail account lives in: the settings dialog offers "Konto..." when set.
    SettingsStore* accountStore = nullptr;
    // Which device a port number stands for, for the port list's tooltips.
    std::function<QString(int)> portDevice;
    // Start with the session: the settings dialog offers it when set.
    Autostart* autostart = nullptr;
    // The store of the web page's settings: the settings dialog offers "Veeb..." when set.
    SettingsStore* webStore = nullptr;
    // The running server takes the stored settings; why it does not listen, or nothing.
    std::function<QString()> webReload = {};
    // The store of the MQTT settings: the settings dialog offers "MQTT..." when set.
    SettingsStore* mqttStore = nullptr;
    // The running link takes the stored settings, and a password typed in the dialog (empty: none typed).
    std::function<void(const QString& password)> mqttChanged = {};
};

// Opens the program's modal dialogs over a parent; each returns when its dialog has closed.
class DialogHost : public LogonPrompt {
public:
    DialogHost(Program& program, Prompts& prompts, QString logPath, QWidget* parent, DialogServices services = {});
    virtual ~DialogHost() = default;

    virtual void settings();
    virtual void times();
    virtual void logViewer();
    virtual void schematic();
    virtual void about();

    // The settings dialog's "Konto...": the account as stored; the password is asked at logon, never stored.
    bool offersMailAccount() const { return m_services.accountStore != nullptr; }
    void mailAccount(QWidget* parent);
    // The logon dialog the keyring falls back to: the account and the password for this run. False when
    // the user gives up.
    bool askLogon(MailAccount& account, QString& password, const QString& reason) override;
    // The settings dialog's "Veeb...": the web page's settings saved only once they are taken, then served.
    bool offersWeb() const { return m_services.webStore != nullptr; }
    virtual void web(QWidget* parent);
    // The settings dialog's "MQTT...": saved and taken by the link at once.
    bool offersMqtt() const { return m_services.mqttStore != nullptr; }
    void mqtt(QWidget* parent);
    void offerMqtt(SettingsStore* store, std::function<void(const QString& password)> changed)
    {
        m_services.mqttStore = store;
        m_services.mqttChanged = std::move(changed);
    }
    // Empty when the machine has no such port or does not say.
    QString portDevice(int number) const;

    Autostart* autostart() const { return m_services.autostart; }

    Program& program() { return m_program; }
    Prompts& prompts() { return m_prompts; }
    const QString& logPath() const { return m_logPath; }

private:
    Program& m_program;
    Prompts& m_prompts;
    QString m_logPath;
    QWidget* m_parent;
    DialogServices m_services;
};
