/*
 * Loads, stores and checks the settings of the MQTT link. load() trims the texts and fills in
 * defaults, so a store without an MQTT section still gives complete names, though no host.
 * problem() then decides whether a connection may be made with them; MqttLink calls it before
 * starting and treats any text it returns as a refusal. The password is not among the fields:
 * passwordSecret() only describes where to look for it.
 */
#include "MqttSettings.h"

#include "MailAccount.h"
#include "SettingsStore.h"
#include "StoreKeys.h"
#include "StoreLayout.h"

#include <QHostInfo>

// A host called "my+pc" gives "mypc"; if no character is left, "sorvik" stands in, so the result
// is never empty.
QString mqttHostName()
{
    QString name;
    // "+", "#" and "/" would make the default base topic a pattern or a deeper level
    for (const QChar c : QHostInfo::localHostName())
        if (c != QLatin1Char('+') && c != QLatin1Char('#') && c != QLatin1Char('/') && !c.isSpace())
            name += c;
    return name.isEmpty() ? QStringLiteral("sorvik") : name;
}

MqttSettings MqttSettings::load(SettingsStore& store)
{
    MqttSettings m;
    const QString& s = Sections::Mqtt;
    // Only the number 1 switches a flag on; a missing entry leaves it off.
    m.enabled = readNumber(store, s, MqttKeys::Enabled, 0) == 1;
    m.host = store.read(s, MqttKeys::Host).trimmed();
    // TLS has to be read before the port, because it picks the port's default: 8883 with TLS, 1883
    // without.
    m.tls = readNumber(store, s, MqttKeys::Tls, 0) == 1;
    m.port = readNumber(store, s, MqttKeys::Port, m.tls ? TlsPort : PlainPort);
    m.caFile = store.read(s, MqttKeys::CaFile).trimmed();
    m.user = store.read(s, MqttKeys::User).trimmed();
    m.clientId = store.read(s, MqttKeys::ClientId).trimmed();
    if (m.clientId.isEmpty())
        m.clientId = QStringLiteral("sorvik-") + mqttHostName();
    m.baseTopic = store.read(s, MqttKeys::BaseTopic).trimmed();
    // Trailing slashes go first, since the topics are built by adding "/status" and the like:
    // "home//" becomes "home". A lone "/" ends up empty and so takes the default below.
    while (m.baseTopic.endsWith(QLatin1Char('/')))
        m.baseTopic.chop(1);
    if (m.baseTopic.isEmpty())
        m.baseTopic = QStringLiteral("sorvik/") + mqttHostName();
    m.discoveryPrefix = store.read(s, MqttKeys::DiscoveryPrefix).trimmed();
    while (m.discoveryPrefix.endsWith(QLatin1Char('/')))
        m.discoveryPrefix.chop(1);
    if (m.discoveryPrefix.isEmpty())
        m.discoveryPrefix = QStringLiteral("homeassistant");
    m.plainAllowed = readNumber(store, s, MqttKeys::PlainAllowed, 0) == 1;
    return m;
}

// Writes the fields as they stand, without committing the store. The port is written out even when
// it was the default, so switching Tls in the store later does not move it from 1883 to 8883.
void MqttSettings::save(SettingsStore& store) const
{
    const QString& s = Sections::Mqtt;
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    store.write(s, MqttKeys::Enabled, flag(enabled));
    store.write(s, MqttKeys::Host, host);
    store.write(s, MqttKeys::Port, QString::number(port));
    store.write(s, MqttKeys::Tls, flag(tls));
    store.write(s, MqttKeys::CaFile, caFile);
    store.write(s, MqttKeys::User, user);
    store.write(s, MqttKeys::ClientId, clientId);
    store.write(s, MqttKeys::BaseTopic, baseTopic);
    store.write(s, MqttKeys::DiscoveryPrefix, discoveryPrefix);
    store.write(s, MqttKeys::PlainAllowed, flag(plainAllowed));
}

PasswordSources::Secret MqttSettings::passwordSecret()
{
    return {QStringLiteral("sorvik-mqtt-password"), Sections::Mqtt, MqttKeys::PasswordFile,
            QStringLiteral("MQTT maakleri paroolifaili"), QStringLiteral("MQTT maakleri parool")};
}

namespace {
// Wildcards are only allowed in subscriptions, not in topics that are published to; a leading
// slash would add an empty first level.
bool isTopicName(const QString& topic)
{
    return !topic.isEmpty() && !topic.contains(QLatin1Char('+')) && !topic.contains(QLatin1Char('#')) &&
           !topic.startsWith(QLatin1Char('/')) && !topic.contains(QChar(0));
}
} // namespace

// Checks in order and returns the first problem found, so a missing host hides a bad port.
QString MqttSettings::problem() const
{
    if (host.isEmpty())
        return QStringLiteral("MQTT maakleri aadress puudub");
    if (port < 1 || port > 65535)
        return QStringLiteral("MQTT maakleri port %1 ei ole 1 kuni 65535").arg(port);
    // Unencrypted MQTT needs either a broker on this machine or the explicit permission.
    if (!tls && !plainAllowed && !isLoopbackHost(host))
        return QStringLiteral("Krüpteerimata MQTT ühendus masinaga %1 pole lubatud: lülita TLS sisse või luba "
                              "krüpteerimata ühendus MQTT seadetes")
            .arg(host);
    if (!isTopicName(baseTopic))
        return QStringLiteral("MQTT baasteema \"%1\" ei sobi: see ei tohi olla tühi ega sisaldada märke + ja #")
            .arg(baseTopic);
    if (!isTopicName(discoveryPrefix))
        return QStringLiteral("Home Assistanti avastuse eesliide \"%1\" ei sobi: see ei tohi olla tühi ega "
                              "sisaldada märke + ja #")
            .arg(discoveryPrefix);
    // load() always fills in a client id, so this concerns settings that were put together some
    // other way.
    if (clientId.isEmpty())
        return QStringLiteral("MQTT kliendi tunnus puudub");
    return {};
}
