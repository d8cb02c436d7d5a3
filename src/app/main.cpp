#include "AccountDialog.h"
#include "DialogHost.h"
#include "EventLog.h"
#include "IdleWatcher.h"
#include "ImapSmtpClient.h"
#include "KeychainCredentials.h"
#include "MailControl.h"
#include "MainWindow.h"
#include "PortMap.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "QtPrompts.h"
#include "SerialModemLines.h"
#include "SystemClock.h"

#include <QApplication>
#include <QLineEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvik"));
    QApplication::setOrganizationName(QStringLiteral("Sorvik"));
    QApplication::setQuitOnLastWindowClosed(false);

    QSettingsStore store;
    PortMap ports(store);
    SerialModemLines lines(ports);
    SystemClock clock;
    MainWindow window;
    QtPrompts prompts(&window);
    Program program(store, lines, window, prompts, clock);
    window.attach(program);

    EventLog log(program.table, clock);
    KeychainCredentials credentials;
    credentials.logonDialog = [&window](MailAccount& account, QString& password, const QString& reason) {
        AccountDialog dialog(account, password, reason, &window);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        account = dialog.account();
        password = dialog.password();
        return true;
    };
    ImapSmtpClient mailClient(store, credentials);
    IdleWatcher watcher(store, credentials);
    MailControl mail(program, mailClient, log);
    mail.setWatcher(&watcher);

    DialogHost dialogs(program, log.path(), &window);
    dialogs.portDevice = [&ports](int n) { return ports.devicePath(n); };
    dialogs.mailAccount = [&store](QWidget* parent) {
        AccountDialog dialog(MailAccount::load(store), QString(), QString(), parent);
        dialog.passwordField()->setPlaceholderText(QStringLiteral("küsitakse sisselogimisel"));
        dialog.passwordField()->setEnabled(false);
        if (dialog.exec() == QDialog::Accepted)
            dialog.account().save(store);
    };
    window.onSettings = [&dialogs] { dialogs.settings(); };
    window.onAbout = [&dialogs] { dialogs.about(); };
    window.onMailIcon = [&mail] { mail.image1Click(); };
    prompts.settingsDialog = [&dialogs] { dialogs.settings(); };

    program.startUp();
    return app.exec();
}
