// Rewrites two sections through the real store as fast as the event loop allows, until it is killed.
// Every rewrite gives all keys of a section the same new value, so a reader can tell a whole section.
#include "QSettingsStore.h"
#include "StoreLayout.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QSettingsStore store(QString::fromLocal8Bit(argv[1]));
    int round = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++round;
        PerOutputInt states{};
        for (int n = 1; n <= OutputCount; ++n)
            states[n] = round;
        rewriteSection(store, QStringLiteral("Väljundid"), states);
        rewriteSection(store, QStringLiteral("Juhtimine"), states);
        store.write(QStringLiteral("Seaded"), QStringLiteral("Round"), QString::number(round));
    });
    timer.start(0);
    return app.exec();
}
