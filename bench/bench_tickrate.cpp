// The real program's clock under a display: ticks per second and the largest gap over 30 s, with the
// real window, the real QSettings store and the box simulator on the port.
#include "BoxSimulator.h"
#include "FakePrompts.h"
#include "MainWindow.h"
#include "Program.h"
#include "QSettingsStore.h"
#include "SystemClock.h"
#include "TickGaps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 30;
    QTemporaryDir dir;
    QSettingsStore store(dir.filePath("Sorvik.conf"));
    store.write("Seaded", "Järjestikport", "1");
    BoxSimulator box;
    FakePrompts prompts;
    SystemClock wallClock;
    QElapsedTimer total, since;
    qint64 ticks = 0, largest = 0;
    TimerTap clock{wallClock, "Timer1", [&] {
                       if (since.isValid())
                           largest = std::max(largest, since.elapsed());
                       since.restart();
                       ++ticks;
                   }};
    MainWindow window;
    Program program(store, box, window, prompts, clock);
    window.attach(program);
    program.startUp();
    total.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("ticks=%lld seconds=%.1f rate=%.1f/s largest_gap_ms=%lld frames_latched=%d\n", ticks,
                total.elapsed() / 1000.0, ticks * 1000.0 / total.elapsed(), largest, box.latches);
    return 0;
}
