#include "Application.h"

#include "AccountDialog.h"
#include "Twips.h"

#include <QApplication>
#include <QLineEdit>

void Application::configure()
{
    QApplication::setApplicationName(QStringLiteral("Sorvik"));
    QApplication::setOrganizationName(QStringLiteral("Sorvik"));
    // Message boxes and the account dialog too: the desktop's font size would not fit the design.
    QApplication::setFont(designFont());
    // The window hides to the tray; only its unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::Application(SettingsStore& store, ModemLines& lines, Clock& clock, MailClient& mailClient)
    : program(store, lines, window, prompts, clock), log(program.table, clock),
      mail(program, store, clock, mailClient, log), dialogs(program, prompts, log.path(), &window)
{
    window.attach(program);
    QObject::connect(&program, &Program::clockJumped, &program,
                     [this](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                         log.writeClockJump(from, to, lastDayOnly);
                     });
    QObject::connect(&program, &Program::linkLost, &program, [this](const QString& where) {
        log.writeLine(QStringLiteral("Releede juhtimine katkes: ") + where);
    });
    QObject::connect(&program, &Program::linkRestored, &program, [this](const QString& device) {
        log.writeLine(QStringLiteral("Releede juhtimine taastus: ") + device);
    });
    QObject::connect(&program, &Program::mailTimerTicked, &program, [this] { mail.onPostiKellTick(); });
    window.onSettings = [this] { dialogs.settings(); };
    window.onAbout = [this] { dialogs.about(); };
    window.onMailIcon = [this] { mail.image1Click(); };
    prompts.settingsDialog = [this] { dialogs.settings(); };
    dialogs.mailAccount = [&store](QWidget* parent) {
        AccountDialog dialog(MailAccount::load(store), QString(), QString(), parent);
        dialog.passwordField()->setPlaceholderText(QStringLiteral("küsitakse sisselogimisel"));
        dialog.passwordField()->setEnabled(false);
        if (dialog.exec() == QDialog::Accepted)
            dialog.account().save(store);
    };
}

Application::Application(SystemServices& services)
    : Application(services.store, services.lines, services.clock, services.mailClient)
{
    services.credentials.logonDialog = [this](MailAccount& account, QString& password, const QString& reason) {
        AccountDialog dialog(account, password, reason, &window);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        account = dialog.account();
        password = dialog.password();
        return true;
    };
    dialogs.portDevice = [&services](int n) { return services.ports.devicePath(n); };
    dialogs.autostart = &services.autostart;
    watcher = std::make_unique<IdleWatcher>(services.store, services.credentials);
    mail.setWatcher(watcher.get());
}

// The mail control goes before the program; a shutdown that follows must not reach it.
Application::~Application() { QObject::disconnect(&program, &Program::mailControlChanged, nullptr, nullptr); }
