#pragma once

#include "MqttSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

// One libmosquitto client on a thread of its own. Resolving the host, connecting, the TLS handshake and
// waiting for the broker's answer all happen there, so the Qt thread never waits for the broker; what
// the broker says comes back by queued calls. It keeps trying, 1 s after a failure at first, doubling up
// to 60 s; after a connection that was accepted it starts again at 1 s.
class MqttConnection : public QObject {
    Q_OBJECT
public:
    // How long the broker may take to accept a connection before it counts as silent.
    static constexpr int AnswerLimitMs = 10000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 60000;

    struct Will {
        QString topic;
        QByteArray payload;
    };

    MqttConnection();
    // Lets the thread go after at most a second spent sending what stop() left.
    ~MqttConnection() override;

    // Starts a client with these settings, after stopping the one before (without its last words).
    void start(const MqttSettings& settings, const QString& password, const Will& will);
    // The last messages go out (retained, QoS 1), then a clean disconnect: the broker sends no will.
    void stop(const QList<QPair<QString, QByteArray>>& lastWords = {});

    bool connected() const { return m_connected; }
    // QoS 1 unless told otherwise; nothing when not connected (the link republishes at every connect).
    void publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    void subscribe(const QString& pattern);

    // Retry delays in turn from the first: 1, 2, 4 ... 60 s.
    static int retryDelayMs(int failures);

    struct Session;

Q_SIGNALS:
    void connectedToBroker();
    // why: Estonian, for the log and the window
    void disconnectedFromBroker(const QString& why);
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);

private:
    void onConnected(quint64 generation);
    void onDisconnected(quint64 generation, const QString& why);
    void onMessage(quint64 generation, const QString& topic, const QByteArray& payload, bool retained);

    std::shared_ptr<Session> m_session;
    // The session stopped last, while it may still be saying its last words.
    std::weak_ptr<Session> m_stopped;
    quint64 m_generation = 0;
    bool m_connected = false;
};
