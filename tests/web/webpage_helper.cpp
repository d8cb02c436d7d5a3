// What the browser test asks of the C++ side: store values written as the program's QSettings reads
// them, and the relays the box model shows after what the pty shim recorded on the wire.
//   webpage_helper store FILE SECTION/KEY=VALUE...
//   webpage_helper relays WIREFILE      prints "K1..K8 bits, latches", for example "00100000 42"
#include "BoxSimulator.h"
#include "PtyLines.h"
#include "WireBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTextStream>
#include <cstring>

namespace {

int store(const QStringList& args)
{
    QSettings settings(args.value(0), QSettings::IniFormat);
    for (const QString& assignment : args.mid(1)) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return 2;
        settings.setValue(assignment.left(eq), assignment.mid(eq + 1));
    }
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

int relays(const QString& wirePath)
{
    qint64 offset = 0;
    const auto events = readWireEvents(wirePath, offset);
    if (!events)
        return 1;
    BoxSimulator box;
    box.setLinesAtOpen(BoxSimulator::LinesAtOpen::Untouched); // the wire holds the OS's raise itself
    box.setPortNumber(1);
    for (const PtyLineEvent& e : *events)
        playOnBox(box, e);
    QString bits;
    for (int k = 1; k <= 8; ++k)
        bits += box.relay(k) ? QLatin1Char('1') : QLatin1Char('0');
    QTextStream(stdout) << bits << ' ' << box.latches << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("store") && args.size() >= 2)
        return store(args.mid(1));
    if (args.value(0) == QLatin1String("relays") && args.size() == 2)
        return relays(args.value(1));
    QTextStream(stderr) << "usage: webpage_helper store FILE KEY=VALUE... | relays WIREFILE\n";
    return 2;
}
