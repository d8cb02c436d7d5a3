#include "DialogHost.h"
#include "EventLog.h"
#include "MailControl.h"
#include "MainWindow.h"
#include "PortMap.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "QtPrompts.h"
#include "SerialModemLines.h"
#include "SystemClock.h"
#include "UnconfiguredMailClient.h"

#include <QApplication>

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
    UnconfiguredMailClient mailClient;
    MailControl mail(program, mailClient, log);

    DialogHost dialogs(program, log.path(), &window);
    dialogs.portDevice = [&ports](int n) { return ports.devicePath(n); };
    window.onSettings = [&dialogs] { dialogs.settings(); };
    window.onAbout = [&dialogs] { dialogs.about(); };
    window.onMailIcon = [&mail] { mail.image1Click(); };
    prompts.settingsDialog = [&dialogs] { dialogs.settings(); };

    program.startUp();
    return app.exec();
}
