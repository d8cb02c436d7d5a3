#include "Application.h"
#include "Launcher.h"
#include "RemoteControl.h"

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
    Application sorvik(services);
    RemoteControl remote(sorvik.program, [&sorvik] { sorvik.window.restoreFromTray(); });
    launcher.serve(remote);
    sorvik.window.setStartMinimized(launcher.minimized());
    sorvik.start();
    return app.exec();
}
