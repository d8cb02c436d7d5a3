#pragma once

#include "PasswordSources.h"

#include <QString>

class SettingsStore;

// The MQTT link, kept in the store section "MQTT"; the password is never kept there.
struct MqttSettings {
    static constexpr int PlainPort = 1883;
    static constexpr int TlsPort = 8883;

    bool enabled = false;
    QString host;
    int port = PlainPort;
    bool tls = false;
    QString caFile;
    QString user;
    QString clientId;
    QString baseTopic;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    // Plain MQTT beyond this machine, allowed knowingly.
    bool plainAllowed = false;

    bool operator==(const MqttSettings&) const = default;

    // Unset names take their defaults: "sorvik-" and "sorvik/" with this machine's host name.
    static MqttSettings load(SettingsStore& store);
    void save(SettingsStore& store) const;

    // Why the link may not be made as set (in Estonian); empty when it may.
    QString problem() const;
    // Where the broker password is looked for: the credential sorvik-mqtt-password, the keyring, then the
    // private file named by MQTT/PasswordFile.
    static PasswordSources::Secret passwordSecret();
    // The keyring entry of the password: "mqtt:<user>@<host>".
    QString secretKey() const { return QStringLiteral("mqtt:") + user + QLatin1Char('@') + host; }
};

// This machine's host name as the default names use it: what may not stand in a topic is left out.
QString mqttHostName();
