#pragma once

#include "EventLog.h"
#include "IdleWatcher.h"
#include "ImapSmtpClient.h"
#include "KeyringPasswords.h"
#include "LocalTimeZone.h"
#include "MailControl.h"
#include "MqttLink.h"
#include "MqttSettings.h"
#include "PasswordSources.h"
#include "PortMap.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "RemoteControl.h"
#include "SerialModemLines.h"
#include "StderrNotices.h"
#include "SystemClock.h"
#include "WebServer.h"

#include <functional>
#include <memory>

class MainDisplay;
class Notices;
class WindowRequests;

// The real services on this machine: the QSettings store, the serial ports, the clock, the keyring and
// the IMAP/SMTP client.
struct SystemServices {
    // The user's own store, or the INI file at storePath.
    explicit SystemServices(const QString& storePath = {}) : store(storePath) {}

    QSettingsStore store;
    PortMap ports{store};
    SerialModemLines lines{ports};
    SystemClock clock;
    KeyringPasswords keyring;
    // systemd's credential, the keyring, then Postikonto/PasswordFile; their problems go to stderr
    StderrNotices passwordNotices;
    PasswordSources passwords{store, keyring, passwordNotices, qEnvironmentVariable("CREDENTIALS_DIRECTORY")};
    // The broker's password from the same kinds of place, under names of its own.
    PasswordSources mqttPasswords{store,
                                  keyring,
                                  passwordNotices,
                                  qEnvironmentVariable("CREDENTIALS_DIRECTORY"),
                                  PasswordSources::KeyringAnswerLimit,
                                  MqttSettings::passwordSecret()};
    // No logon prompt: a program with windows hands it its logon dialog.
    ImapSmtpClient mailClient{store, passwords};
};

// The program without its windows: the program logic, the event log, mail control with its IDLE
// watcher, and the shell's requests, wired once. The window program is this and its windows; a program
// without windows passes a display that paints nothing and notices that go to its log.
class Service {
public:
    // The application's names, which the store and the data folders follow.
    static void configure();

    Service(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient, MainDisplay& display,
            Notices& notices, WindowRequests* requests = nullptr, const QString& logPath = EventLog::defaultPath());
    ~Service();

    // The IDLE watcher of the real mailbox (none on test doubles).
    void watchMail(SettingsStore& store, PasswordStore& passwords);

    // The MQTT link, which takes its settings once the event loop runs (after start-up) and says
    // "offline" when the program has ended.
    void linkMqtt(SettingsStore& store, Clock& clock, PasswordStore& passwords);
    MqttLink* mqtt() const { return m_mqtt.get(); }

    // The start-up sequence, then the web server as "Veeb" says; the event loop runs the rest.
    void start();

    // The zone that main() fixed, compared with the system's about once a second (every 100 ticks), so
    // no tick asks the file system; changed runs once glibc has read a new one.
    void followZone(const LocalTimeZone& zone, std::function<void()> changed = {});

    Program program;
    EventLog log;
    MailControl mail;
    // The shell's requests (sorvik --status, --on N ...); --show reaches showRequested.
    RemoteControl remote;
    // The web page and API; reload() after "Veeb" changed (the settings dialog) restarts it.
    WebServer web;
    std::function<void()> showRequested;

private:
    // Gone before the mail control it asks.
    std::unique_ptr<IdleWatcher> m_watcher;
    // Gone before the program it follows.
    std::unique_ptr<MqttLink> m_mqtt;
    LocalTimeZone m_zone;
    std::function<void()> m_zoneChanged;
    int m_ticksToZoneCheck = 0;
    bool m_followingZone = false;
};
