#include "MainWindow.h"
#include "PortMap.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "QtPrompts.h"
#include "SerialModemLines.h"
#include "SystemClock.h"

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

    program.startUp();
    return app.exec();
}
