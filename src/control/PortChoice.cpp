/*
 * Chooses the relay port in two steps that Program::startUp runs in order: firstRunPortCheck
 * stores a port if there is none, then startupPortChoice tests the stored one. Both fall back to
 * port 2.
 */
#include "PortChoice.h"

#include "MainDisplay.h"
#include "Notices.h"
#include "RelayDriver.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

namespace {

void tellFallback(Notices& notices, int number, const LinkStatus& failed)
{
    notices.message(Notices::Icon::Warning, QStringLiteral("Sorvik"),
                    QStringLiteral("Port %1 (%2) ei avanenud: %3. Selle käivituse ajal juhitakse releesid pordi 2 "
                                   "kaudu.")
                        .arg(number)
                        .arg(failed.device, failed.problem));
}

} // namespace

bool firstRunPortCheck(RelayDriver& relay, SettingsStore& store, MainDisplay& display, Notices& notices)
{
    if (readPortNumber(store) > 0)
        return true;
    if (relay.TestPort(1)) {
        store.write(Sections::Settings, Keys::Port, QStringLiteral("1"));
        display.setPortLabel(QStringLiteral("1"));
        return true;
    }
    // Port 2 is stored here, unlike in startupPortChoice, since there is no user's choice to keep.
    tellFallback(notices, 1, relay.lastTest());
    relay.selectPort(2);
    display.setPortLabel(QStringLiteral("2"));
    store.write(Sections::Settings, Keys::Port, QStringLiteral("2"));
    return false;
}

void startupPortChoice(RelayDriver& relay, SettingsStore& store, MainDisplay& display, Notices& notices)
{
    int number = readPortNumber(store);
    if (number == 0)
        number = 1;
    if (relay.TestPort(number)) {
        store.write(Sections::Settings, Keys::Port, QString::number(number));
    } else {
        // Copied before the switch to port 2, so the warning gives the reason the stored port
        // failed. With 3 stored, this run uses 2 and the next start tries 3 again.
        const LinkStatus failed = relay.lastTest();
        relay.selectPort(2);
        // port 2 itself is the stored port that failed: nothing else was chosen
        if (number != 2)
            tellFallback(notices, number, failed);
    }
    display.setPortLabel(QString::number(relay.portNumber()));
}
