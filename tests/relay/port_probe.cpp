// Opens one device as port 1 the way the program does and prints why it did not open (nothing when it
// did). tst_serialport runs it as another user: root opens every device.
#include "MemoryStore.h"
#include "PortMap.h"
#include "SerialModemLines.h"
#include "StoreLayout.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    MemoryStore store;
    store.set(Sections::Ports, QStringLiteral("Com1"), QString::fromLocal8Bit(argv[1]));
    PortMap map(store);
    SerialModemLines lines(map);
    lines.setPortNumber(1);
    const bool opened = lines.open();
    std::fputs(opened ? "" : lines.errorText().toUtf8().constData(), stdout);
    return opened ? 0 : 1;
}
