#pragma once

#include "Autostart.h"
#include "DialogHost.h"
#include "MainWindow.h"
#include "Notices.h"
#include "QtPrompts.h"
#include "Service.h"

#include <QCoreApplication>

// The window program: the service and its windows, message boxes and dialogs. main() builds it on
// SystemServices; the wiring tests build it on test doubles.
class Application : public WindowRequests {
public:
    // Names, the design font and the quit rule, before any window exists.
    static void configure();

    // portDevice: which device a port number stands for, where the machine can say.
    Application(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient,
                std::function<QString(int)> portDevice = {}, Autostart* autostart = nullptr);
    Application(SystemServices& services, Autostart* autostart);
    ~Application() override;

    // The window first, so that start-up runs behind it; then the start-up sequence. The event loop
    // runs the rest.
    void start();

    void showSettingsDialog() override;

    MainWindow window;
    QtPrompts prompts{&window};
    Service service;
    Program& program = service.program;
    EventLog& log = service.log;
    MailControl& mail = service.mail;
    DialogHost dialogs;

private:
    // The web server takes the stored "Veeb"; why it does not listen, or nothing.
    QString reloadWeb();

    ImapSmtpClient* m_promptedClient = nullptr;
};
