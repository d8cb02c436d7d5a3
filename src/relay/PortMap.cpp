#include "PortMap.h"

#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QSerialPortInfo>
#include <algorithm>

PortMap::PortMap(SettingsStore& store) : m_store(store) {}

QString PortMap::devicePath(int number) const
{
    if (number < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + QString::number(number);
#else
    const QString mapped = m_store.read(Sections::Ports, QStringLiteral("Com") + QString::number(number)).trimmed();
    if (!mapped.isEmpty())
        return mapped;
    QStringList paths;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        paths << info.systemLocation();
    std::sort(paths.begin(), paths.end());
    return number <= paths.size() ? paths[number - 1] : QString();
#endif
}
