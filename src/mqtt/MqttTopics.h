#pragma once

#include "MqttSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// The link's topics and Home Assistant's discovery configs, from the settings and the store's device id.
class MqttTopics {
public:
    MqttTopics(const MqttSettings& settings, const QString& deviceId);

    QString status() const { return m_base + QStringLiteral("/status"); }
    QString state(int output) const { return outputTopic(output) + QStringLiteral("/state"); }
    QString control(int output) const { return outputTopic(output) + QStringLiteral("/control"); }
    QString set(int output) const { return outputTopic(output) + QStringLiteral("/set"); }
    QString allOffSet() const { return m_base + QStringLiteral("/all-off/set"); }
    // What the link subscribes to for commands.
    QString setPattern() const { return m_base + QStringLiteral("/output/+/set"); }
    // Home Assistant's birth and last will.
    QString homeAssistantStatus() const { return m_prefix + QStringLiteral("/status"); }

    QString switchConfigTopic(int output) const;
    QString buttonConfigTopic() const;
    // A retained switch of device class outlet for the output, named as the output is.
    QByteArray switchConfig(int output, const QString& name) const;
    QByteArray buttonConfig() const;

    // "sorvik_<device id>_output_<n>" and "sorvik_<device id>_all_off": the device id is random and
    // kept in the store, so two programs never share one, even on one machine.
    QString switchUniqueId(int output) const;
    QString buttonUniqueId() const;

    // The output of a command topic (1..8), or none.
    std::optional<int> outputOfSetTopic(const QString& topic) const;

private:
    QString outputTopic(int output) const { return m_base + QStringLiteral("/output/") + QString::number(output); }
    QJsonObject common() const;

    QString m_base;
    QString m_prefix;
    QString m_node;
    QString m_deviceName;
};
