#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QTest>

#include <functional>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>

// A test's own MQTT client on the broker, through libmosquitto on its own network thread: it records
// every message it is sent, and what the broker holds retained. It speaks MQTT 5 and subscribes with
// "retain as published", so a live message carries the retain flag its publisher set, not only the ones
// sent at subscription. It reconnects by itself after the broker went away and subscribes again, as a
// home-automation system does.
class BrokerWatch {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained;
        qint64 atMs;
    };

    BrokerWatch(const QString& clientId, const QString& user = {}, const QByteArray& password = {})
    {
        static const int initialised = mosquitto_lib_init();
        Q_UNUSED(initialised)
        m_clock.start();
        m_client = mosquitto_new(clientId.toUtf8().constData(), true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        if (!user.isEmpty())
            mosquitto_username_pw_set(m_client, user.toUtf8().constData(), password.constData());
        mosquitto_reconnect_delay_set(m_client, 1, 2, false);
        mosquitto_connect_callback_set(m_client, &BrokerWatch::onConnect);
        mosquitto_disconnect_callback_set(m_client, &BrokerWatch::onDisconnect);
        mosquitto_message_callback_set(m_client, &BrokerWatch::onMessage);
        mosquitto_subscribe_callback_set(m_client, &BrokerWatch::onSubscribe);
    }
    ~BrokerWatch()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
    }
    BrokerWatch(const BrokerWatch&) = delete;
    BrokerWatch& operator=(const BrokerWatch&) = delete;

    // Subscriptions are made at every connect; add them before connecting. QoS 0 by default (Home
    // Assistant's default too): mosquitto queues at most 1000 QoS 1 messages per client beyond those in
    // flight and drops the rest ("Outgoing messages are being dropped"), and the retained topics of 50
    // instances, sent at once after a subscription to "#", are 1300.
    void subscribe(const QString& pattern, int qos = 0) { m_patterns.append({pattern.toUtf8(), qos}); }
    // Connects and waits for the broker's answer and the subscriptions' acknowledgements.
    bool connectTo(const QString& host, int port, int timeoutMs = 10000)
    {
        if (mosquitto_connect_async(m_client, host.toUtf8().constData(), port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
            return false;
        return waitUntil([this] { return subscribed(); }, timeoutMs);
    }
    bool isConnected() const
    {
        std::lock_guard guard(m_mutex);
        return m_connected;
    }
    bool subscribed() const
    {
        std::lock_guard guard(m_mutex);
        return m_connected && m_subscribed;
    }
    int connects() const
    {
        std::lock_guard guard(m_mutex);
        return m_connects;
    }

    bool publish(const QString& topic, const QByteArray& payload, int qos = 1, bool retain = false)
    {
        const QByteArray name = topic.toUtf8();
        return mosquitto_publish(m_client, nullptr, name.constData(), int(payload.size()), payload.constData(), qos,
                                 retain) == MOSQ_ERR_SUCCESS;
    }

    // What the broker holds retained, as far as this client was told.
    QHash<QString, QByteArray> retained() const
    {
        std::lock_guard guard(m_mutex);
        return m_retained;
    }
    QList<Message> messages() const
    {
        std::lock_guard guard(m_mutex);
        return m_messages;
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    template <class Ready> static bool waitUntil(Ready ready, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!ready()) {
            if (waited.elapsed() >= timeoutMs)
                return false;
            QTest::qWait(10);
        }
        return true;
    }

private:
    static void onConnect(mosquitto* client, void* self, int result)
    {
        auto* watch = static_cast<BrokerWatch*>(self);
        if (result != 0)
            return;
        int last = 0;
        for (const auto& [pattern, qos] : watch->m_patterns)
            mosquitto_subscribe_v5(client, &last, pattern.constData(), qos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        std::lock_guard guard(watch->m_mutex);
        watch->m_connected = true;
        ++watch->m_connects;
        watch->m_subscribed = false;
        watch->m_lastSubscription = last;
        if (watch->m_patterns.isEmpty())
            watch->m_subscribed = true;
    }
    static void onSubscribe(mosquitto*, void* self, int mid, int, const int*)
    {
        auto* watch = static_cast<BrokerWatch*>(self);
        std::lock_guard guard(watch->m_mutex);
        if (mid == watch->m_lastSubscription)
            watch->m_subscribed = true;
    }
    static void onDisconnect(mosquitto*, void* self, int)
    {
        auto* watch = static_cast<BrokerWatch*>(self);
        std::lock_guard guard(watch->m_mutex);
        watch->m_connected = false;
        watch->m_subscribed = false;
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m)
    {
        auto* watch = static_cast<BrokerWatch*>(self);
        Message message{QString::fromUtf8(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                        m->retain, watch->m_clock.elapsed()};
        std::lock_guard guard(watch->m_mutex);
        // An empty retained message clears what the broker keeps.
        if (message.retained && !message.payload.isEmpty())
            watch->m_retained.insert(message.topic, message.payload);
        else if (message.retained)
            watch->m_retained.remove(message.topic);
        watch->m_messages << message;
    }

    mosquitto* m_client = nullptr;
    QList<QPair<QByteArray, int>> m_patterns;
    QElapsedTimer m_clock;
    mutable std::mutex m_mutex;
    bool m_connected = false;
    bool m_subscribed = false;
    int m_connects = 0;
    int m_lastSubscription = -1;
    QHash<QString, QByteArray> m_retained;
    QList<Message> m_messages;
};
