/*
 * Turns a port number into the device to open. On Windows it is the COM name; elsewhere a device
 * stored for that number wins, and otherwise the number counts through the available ports in
 * natural order.
 */
#include "PortMap.h"

#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QSerialPortInfo>
#include <algorithm>

PortMap::PortMap(SettingsStore& store) : m_store(store) {}

// Compares runs of digits as numbers, so ttyUSB2 sorts before ttyUSB10.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const qulonglong x = a.mid(i, ei - i).toULongLong();
            const qulonglong y = b.mid(j, ej - j).toULongLong();
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // The text that ends first comes first; equal texts give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

QString PortMap::devicePath(int number) const
{
    if (number < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + QString::number(number);
#else
    const QString mapped = m_store.read(Sections::Ports, portDeviceKey(number)).trimmed();
    if (!mapped.isEmpty())
        return mapped;
    QStringList paths;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        paths << info.systemLocation();
    std::sort(paths.begin(), paths.end(), naturalLess);
    // Numbers start at 1: 2 takes paths[1], and one past the end gives an empty path.
    return number <= paths.size() ? paths[number - 1] : QString();
#endif
}
