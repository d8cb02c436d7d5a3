#include "Application.h"

#include "Twips.h"

#include <QApplication>

void Application::configure()
{
    QApplication::setApplicationName(QStringLiteral("Sorvik"));
    QApplication::setOrganizationName(QStringLiteral("Sorvik"));
    // Message boxes and the account dialog too: the desktop's font size would not fit the design.
    QApplication::setFont(designFont());
    // The window hides to the tray; only its unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::Application(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient,
                         std::function<QString(int)> portDevice, Autostart* autostart)
    : program(store, lines, window, prompts, clock), log(program.table, clock),
      mail(program, store, clock, mailClient, log),
      dialogs(program, prompts, log.path(), &window, {&store, std::move(portDevice), autostart})
{
    window.attach(program);
    QObject::connect(&program, &Program::clockJumped, &program,
                     [this](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                         log.writeClockJump(from, to, lastDayOnly);
                     });
    QObject::connect(&program, &Program::linkLost, &program,
                     [this](const QString& where) { log.WriteLogEntry(LogEntry::RelayLinkLost, {where}); });
    QObject::connect(&program, &Program::linkRestored, &program,
                     [this](const QString& device) { log.WriteLogEntry(LogEntry::RelayLinkRestored, {device}); });
    QObject::connect(&program, &Program::mailTimerTicked, &program, [this] { mail.onPostiKellTick(); });
    QObject::connect(&window, &MainWindow::settingsRequested, &window, [this] { dialogs.settings(); });
    QObject::connect(&window, &MainWindow::aboutRequested, &window, [this] { dialogs.about(); });
    QObject::connect(&window, &MainWindow::mailIconClicked, &window, [this] { mail.onImage1Click(); });
    QObject::connect(&prompts, &QtPrompts::settingsDialogRequested, &window, [this] { dialogs.settings(); });
}

Application::Application(SystemServices& services)
    : Application(
          services.store, services.lines, services.clock, services.mailClient,
          [&ports = services.ports](int n) { return ports.devicePath(n); }, &services.autostart)
{
    // The mail control takes the client before the dialog host exists, so the host is handed over here.
    // The client outlives the Application: once the window is gone it asks nobody, which is Cancel.
    services.mailClient.setLogonPrompt(&dialogs);
    QObject::connect(&window, &QObject::destroyed, &window,
                     [&client = services.mailClient] { client.setLogonPrompt(nullptr); });
    watcher = std::make_unique<IdleWatcher>(services.store, services.keyring);
    mail.setWatcher(watcher.get());
}

// The mail control goes before the program; a shutdown that follows must not reach it.
Application::~Application() { QObject::disconnect(&program, &Program::mailControlChanged, nullptr, nullptr); }
