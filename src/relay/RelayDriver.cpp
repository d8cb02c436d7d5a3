#include "RelayDriver.h"

#include "MainDisplay.h"
#include "ModemLines.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

RelayFrame frameOf(const OutputTable& table)
{
    RelayFrame frame = 0;
    for (int n = 1; n <= OutputCount; ++n)
        if (table.OutputState[n] == 1)
            frame |= RelayFrame(1u << (n - 1));
    return frame;
}

RelayDriver::RelayDriver(ModemLines& lines, const OutputTable& table) : m_lines(lines), m_table(table) {}

void RelayDriver::SendRelayFrame()
{
    if (!m_lines.open())
        return;
    bool ok = true;
    for (int n = OutputCount; n >= 1 && ok; --n) {
        ok = m_lines.setDtr(m_table.OutputState[n] == 1) && m_lines.setRts(true) && m_lines.setRts(false);
    }
    if (ok)
        m_lines.write(QByteArrayLiteral("a"));
    m_lines.close();
}

bool RelayDriver::TestPort(int number)
{
    m_lines.setPortNumber(number);
    if (!m_lines.open())
        return false;
    return m_lines.close();
}

bool RelayDriver::firstRunPortCheck(SettingsStore& store, MainDisplay& display)
{
    if (readPortNumber(store) > 0)
        return true;
    if (TestPort(1)) {
        store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
        display.setPortLabel(QStringLiteral("1"));
        return true;
    }
    m_lines.setPortNumber(2);
    display.setPortLabel(QStringLiteral("2"));
    store.write(Sections::Settings, Keys::Port, QStringLiteral("2"));
    return false;
}

void RelayDriver::startupPortChoice(SettingsStore& store, MainDisplay& display)
{
    int number = readPortNumber(store);
    if (number == 0)
        number = 1;
    if (TestPort(number)) {
        store.write(Sections::Settings, Keys::Port, QString::number(number));
    } else {
        m_lines.setPortNumber(2);
        store.write(Sections::Settings, Keys::Port, QStringLiteral("2"));
    }
    display.setPortLabel(QString::number(m_lines.portNumber()));
}
