#pragma once

#include <QString>

class SettingsStore;

// Which device a port number stands for. On Windows port n is COMn. Elsewhere the section "Pordid" may
// name a device for "Com1".."Com4"; otherwise port n is the n-th serial port the system lists, ordered
// by device path (numbers by value: ttyS2 before ttyS10) so that the numbering does not change between
// runs.
class PortMap {
public:
    explicit PortMap(SettingsStore& store);

    // Empty when there is no such port.
    QString devicePath(int number) const;

private:
    SettingsStore& m_store;
};

// Text order with runs of digits compared as numbers.
bool naturalLess(const QString& a, const QString& b);
