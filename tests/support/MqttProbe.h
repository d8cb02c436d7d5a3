#pragma once

// A second MQTT client for the tests, as Home Assistant or mosquitto_sub would be: libmosquitto on its
// own thread (loop_start); it keeps every message it receives, with its retained flag, and publishes.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTest>
#include <mosquitto.h>
#include <mutex>

class MqttProbe {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
        int qos = 0;
    };

    explicit MqttProbe(const QString& clientId = QStringLiteral("probe"))
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(clientId.toUtf8().constData(), true, this);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* self, int rc) {
            auto* probe = static_cast<MqttProbe*>(self);
            const std::lock_guard lock(probe->m_mutex);
            probe->m_connackCode = rc;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* probe = static_cast<MqttProbe*>(self);
            const std::lock_guard lock(probe->m_mutex);
            probe->m_messages.append({QString::fromUtf8(m->topic),
                                      QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain,
                                      m->qos});
        });
    }
    ~MqttProbe()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
        mosquitto_lib_cleanup();
    }
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Connects and waits for the broker's answer: true once it accepted.
    bool connect(quint16 port, const QString& user, const QString& password, int waitMs = 5000)
    {
        mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(m_mosq);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < waitMs) {
            {
                const std::lock_guard lock(m_mutex);
                if (m_connackCode >= 0)
                    return m_connackCode == 0;
            }
            QTest::qWait(10);
        }
        return false;
    }

    // Subscribes and gives the broker a moment to send what it retains.
    void subscribe(const QString& pattern, int qos = 1)
    {
        mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), qos);
        QTest::qWait(200);
    }

    void publish(const QString& topic, const QByteArray& payload, bool retain = false, int qos = 1)
    {
        mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(), qos,
                          retain);
    }

    QList<Message> messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

    // The messages received on one topic, oldest first.
    QList<Message> on(const QString& topic) const
    {
        QList<Message> found;
        for (const Message& m : messages())
            if (m.topic == topic)
                found << m;
        return found;
    }
    // The payload last received on the topic; empty when none came.
    QByteArray last(const QString& topic) const
    {
        const QList<Message> found = on(topic);
        return found.isEmpty() ? QByteArray() : found.last().payload;
    }

private:
    mosquitto* m_mosq = nullptr;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    int m_connackCode = -1;
};
