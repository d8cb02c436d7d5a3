/*
 * Builds the topic names and the JSON discovery configs that let Home Assistant find the outputs
 * and the all-off button, and reads the output number back out of a command topic. State and
 * command topics hang under the base topic, config topics under the discovery prefix. The node
 * name, made from the device id, goes into the config topics and unique ids, so changing the base
 * topic or client id leaves the entities' identity alone.
 */
#include "MqttTopics.h"

#include "OutputTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

MqttTopics::MqttTopics(const MqttSettings& settings, const QString& deviceId)
    : m_base(settings.baseTopic), m_prefix(settings.discoveryPrefix), m_node(QStringLiteral("sorvik_") + deviceId)
{
    // The default client id already starts with "sorvik-", so the 7 characters are cut:
    // "sorvik-kodu" gives "Sorvik kodu", not "Sorvik sorvik-kodu".
    QString name = settings.clientId;
    if (name.startsWith(QLatin1String("sorvik-")))
        name = name.mid(7);
    m_deviceName = QStringLiteral("Sorvik ") + name;
}

QString MqttTopics::switchConfigTopic(int output) const
{
    return QStringLiteral("%1/switch/%2/output_%3/config").arg(m_prefix, m_node).arg(output);
}

QString MqttTopics::buttonConfigTopic() const
{
    return QStringLiteral("%1/button/%2/all_off/config").arg(m_prefix, m_node);
}

QString MqttTopics::switchUniqueId(int output) const
{
    return m_node + QStringLiteral("_output_") + QString::number(output);
}

QString MqttTopics::buttonUniqueId() const { return m_node + QStringLiteral("_all_off"); }

// The shared identifier groups the switches and the button under one device. The availability
// words must stay the ones MqttLink publishes on the status topic.
QJsonObject MqttTopics::common() const
{
    QJsonObject device{
        {"identifiers", QJsonArray{m_node}},
        {"name", m_deviceName},
        {"model", QStringLiteral("8 väljundiga relee")},
        {"manufacturer", QStringLiteral("Sorvik")},
        {"sw_version", QStringLiteral(SORVIK_VERSION)},
    };
    return {
        {"availability_topic", status()},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", device},
        {"qos", 1},
    };
}

QByteArray MqttTopics::switchConfig(int output, const QString& name) const
{
    QJsonObject config = common();
    // An output without a name, or with only spaces, is called by its number, such as "Väljund 3".
    config.insert("name", name.trimmed().isEmpty() ? QStringLiteral("Väljund %1").arg(output) : name.trimmed());
    config.insert("unique_id", switchUniqueId(output));
    config.insert("object_id", switchUniqueId(output));
    config.insert("device_class", "outlet");
    config.insert("command_topic", set(output));
    config.insert("state_topic", state(output));
    config.insert("payload_on", "ON");
    config.insert("payload_off", "OFF");
    config.insert("state_on", "ON");
    config.insert("state_off", "OFF");
    // Commands must not be retained, because MqttLink ignores retained ones. With optimistic off,
    // Home Assistant shows a change only once the state topic confirms it.
    config.insert("retain", false);
    config.insert("optimistic", false);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray MqttTopics::buttonConfig() const
{
    QJsonObject config = common();
    config.insert("name", QStringLiteral("Kõik välja"));
    config.insert("unique_id", buttonUniqueId());
    config.insert("object_id", buttonUniqueId());
    config.insert("command_topic", allOffSet());
    config.insert("payload_press", "PRESS");
    config.insert("retain", false);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

std::optional<int> MqttTopics::outputOfSetTopic(const QString& topic) const
{
    const QString head = m_base + QStringLiteral("/output/");
    if (!topic.startsWith(head) || !topic.endsWith(QLatin1String("/set")))
        return std::nullopt;
    // The 4 is the length of "/set": in "sorvik/kodu/output/3/set" this leaves "3". For
    // ".../output/set" the length is -1 and mid() returns "set", which fails as a number.
    const QString number = topic.mid(head.size(), topic.size() - head.size() - 4);
    bool ok = false;
    const int n = number.toInt(&ok);
    // "01" or "+1" is not output 1
    if (!ok || n < 1 || n > OutputCount || number != QString::number(n))
        return std::nullopt;
    return n;
}
