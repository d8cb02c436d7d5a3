#include "Application.h"
#include "Launcher.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The command line and the one-program lock come first: --help, --version and requests to a
    // running program need no display.
    Launcher launcher(argc, argv);
    if (const std::optional<int> exitCode = launcher.runWithoutWindow())
        return *exitCode;

    QApplication app(argc, argv);
    Application::configure();
    SystemServices services;
    Autostart autostart{QCoreApplication::applicationFilePath()};
    Application sorvik(services, &autostart);
    launcher.serve(sorvik.service.remote);
    sorvik.window.setStartMinimized(launcher.minimized());
    sorvik.start();
    return app.exec();
}
