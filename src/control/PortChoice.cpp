#include "PortChoice.h"

#include "MainDisplay.h"
#include "RelayDriver.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

bool firstRunPortCheck(RelayDriver& relay, SettingsStore& store, MainDisplay& display)
{
    if (readPortNumber(store) > 0)
        return true;
    if (relay.TestPort(1)) {
        store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
        display.setPortLabel(QStringLiteral("1"));
        return true;
    }
    relay.selectPort(2);
    display.setPortLabel(QStringLiteral("2"));
    store.write(Sections::Settings, Keys::Port, QStringLiteral("2"));
    return false;
}

void startupPortChoice(RelayDriver& relay, SettingsStore& store, MainDisplay& display)
{
    int number = readPortNumber(store);
    if (number == 0)
        number = 1;
    if (relay.TestPort(number))
        store.write(Sections::Settings, Keys::Port, QString::number(number));
    else
        relay.selectPort(2);
    display.setPortLabel(QString::number(relay.portNumber()));
}
