#include "Application.h"
#include "Launcher.h"
#include "LocalTimeZone.h"
#include "TerminationSignals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The command line and the one-program lock come first: --help, --version and requests to a
    // running program need no display.
    Launcher launcher(argc, argv);
    if (const std::optional<int> exitCode = launcher.runWithoutWindow())
        return *exitCode;
    // Before QApplication starts its threads: SIGTERM, SIGHUP (the session's end) and SIGINT come
    // through the event loop and end the program as "Lõpp" does.
    TerminationSignals::block();
    // Also before any thread: TZ names the zone file, so glibc reads it once and not at every tick.
    LocalTimeZone zone;
    zone.fix();

    QApplication app(argc, argv);
    Application::configure();
    SystemServices services;
    Autostart autostart{QCoreApplication::applicationFilePath()};
    Application sorvik(services, &autostart);
    launcher.serve(sorvik.service.remote);
    // the labels and the schedule read the new zone at the next second; nothing else needs telling
    sorvik.service.followZone(zone);
    sorvik.window.setStartMinimized(launcher.minimized());
    TerminationSignals termination;
    bool terminated = false;
    QObject::connect(&termination, &TerminationSignals::received, &app, [&] {
        terminated = true;
        sorvik.program.ShutDown();
    });
    sorvik.start();
    // a signal during start-up (its notice open) has closed the window already; exec() would not see
    // that quit, and would run on
    if (terminated)
        return 0;
    return app.exec();
}
