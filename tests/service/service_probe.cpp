// The program built from the service library alone, under a QCoreApplication: the schedule clock, the
// relay link, mail control and the shell's requests, for SORVIK_PROBE_MS milliseconds. It maps every
// port to a missing device first, so it never drives a real line.
#include "Launcher.h"
#include "MainDisplay.h"
#include "Service.h"
#include "StderrNotices.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    Launcher launcher(argc, argv);
    if (const std::optional<int> exitCode = launcher.runWithoutWindow())
        return *exitCode;

    QCoreApplication app(argc, argv);
    Service::configure();
    SystemServices services;
    for (int n = 1; n <= 4; ++n)
        services.store.write(QStringLiteral("Pordid"), QStringLiteral("Com%1").arg(n),
                             QStringLiteral("/nonexistent/sorvik-probe-tty%1").arg(n));
    NoDisplay display;
    StderrNotices notices;
    Service service(services.store, services.lines, services.clock, services.mailClient, display, notices);
    service.watchMail(services.store, services.passwords);
    if (!launcher.serve(service.remote))
        return 1;
    QObject::connect(&service.program, &Program::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    service.start();
    QTimer::singleShot(qEnvironmentVariableIntValue("SORVIK_PROBE_MS"), &app, [&service] { service.program.unload(); });
    const int code = app.exec();
    return code == 0 && service.program.phase() == Program::Phase::Ended ? 0 : 1;
}
