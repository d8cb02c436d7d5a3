#pragma once

#include "Autostart.h"
#include "DialogHost.h"
#include "EventLog.h"
#include "IdleWatcher.h"
#include "ImapSmtpClient.h"
#include "KeyringPasswords.h"
#include "MailControl.h"
#include "MainWindow.h"
#include "PortMap.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "QtPrompts.h"
#include "SerialModemLines.h"
#include "SystemClock.h"

#include <QCoreApplication>
#include <memory>

// The real services on this machine: the QSettings store, the serial ports, the clock, the keyring and
// the IMAP/SMTP client and the session's autostart entry.
struct SystemServices {
    QSettingsStore store;
    PortMap ports{store};
    SerialModemLines lines{ports};
    SystemClock clock;
    KeyringPasswords keyring;
    // Application gives it the logon dialog, which only exists there.
    ImapSmtpClient mailClient{store, keyring};
    Autostart autostart{QCoreApplication::applicationFilePath()};
};

// The running program: the main window, its message boxes and dialogs, the program logic and the mail
// control, wired together as the program starts them. main() builds it on SystemServices; the wiring
// tests build it on test doubles.
class Application {
public:
    // Names, the design font and the quit rule, before any window exists.
    static void configure();

    // portDevice: which device a port number stands for, where the machine can say.
    Application(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient,
                std::function<QString(int)> portDevice = {}, Autostart* autostart = nullptr);
    explicit Application(SystemServices& services);
    ~Application();

    // The start-up sequence; the event loop runs the rest.
    void start() { program.startUp(); }

    MainWindow window;
    QtPrompts prompts{&window};
    Program program;
    EventLog log;
    MailControl mail;
    DialogHost dialogs;
    // The IDLE watcher of the real mailbox (none on test doubles); gone before the mail control it asks.
    std::unique_ptr<IdleWatcher> watcher;
};
