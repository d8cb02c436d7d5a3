#include "MqttConnection.h"

#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int KeepAliveSeconds = 30;
// What a thread that stops is allowed for its last messages and the disconnect.
constexpr auto DrainLimit = std::chrono::milliseconds(1000);

QString connackText(int code)
{
    switch (code) {
    case 4: // bad user name or password (3.1.1)
    case 5: // not authorised
        return QStringLiteral("maakler ei võtnud kasutajanime ja parooli vastu");
    case 2:
        return QStringLiteral("maakler ei võtnud kliendi tunnust vastu");
    case 3:
        return QStringLiteral("maakleri teenus pole saadaval");
    default:
        return QStringLiteral("maakler keeldus ühendusest (kood %1)").arg(code);
    }
}

QString failureText(int rc, int error, const MqttSettings& settings)
{
    const QString where = QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        if (error == ECONNREFUSED)
            return QStringLiteral("maakler %1 ei võta ühendusi vastu").arg(where);
        if (error == 0 || error == EPROTO)
            return QStringLiteral("ühendus maakleriga %1 katkes").arg(where);
        return QStringLiteral("ühendus maakleriga %1 ei õnnestunud: %2")
            .arg(where, QString::fromLocal8Bit(std::strerror(error)));
    case MOSQ_ERR_EAI:
        return QStringLiteral("masinat %1 ei leitud").arg(settings.host);
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("TLS-ühendus maakleriga %1 ebaõnnestus: sertifikaati ei usaldata või see pole "
                              "antud nimele %2")
            .arg(where, settings.host);
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("maakler %1 lakkas vastamast").arg(where);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN:
        return QStringLiteral("ühendus maakleriga %1 katkes").arg(where);
    default:
        return QStringLiteral("ühendus maakleriga %1 ei õnnestunud: %2")
            .arg(where, QString::fromUtf8(mosquitto_strerror(rc)));
    }
}

} // namespace

struct MqttConnection::Session {
    std::mutex mutex;
    std::condition_variable wake;
    // Cleared when the owner lets the session go: nothing more is posted to it.
    MqttConnection* owner = nullptr;
    quint64 generation = 0;
    bool stopping = false;
    Clock::time_point stopDeadline;
    bool finished = false;
    std::atomic<bool> connected{false};
    // QoS 1 messages the broker has not acknowledged yet: the disconnect waits for them, since
    // libmosquitto sends it ahead of messages still queued behind its in-flight window.
    std::atomic<int> unacknowledged{0};
    // Set before the thread starts and read only by it.
    mosquitto* mosq = nullptr;
    MqttSettings settings;
    QByteArray password;
    Will will;
    QString refusal;
    bool disconnectSent = false;

    // f(owner) on the Qt thread, unless the owner has let the session go by then
    template <typename F> void post(F f)
    {
        const std::lock_guard lock(mutex);
        if (MqttConnection* o = owner)
            QMetaObject::invokeMethod(
                o, [o, f = std::move(f)] { f(o); }, Qt::QueuedConnection);
    }

    bool stopRequested()
    {
        const std::lock_guard lock(mutex);
        return stopping;
    }

    void run(const std::shared_ptr<Session>& previous);
    // The options libmosquitto takes before a connect; a problem with them (an unreadable CA file) as text.
    QString prepare();
};

QString MqttConnection::Session::prepare()
{
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const QByteArray user = settings.user.toUtf8();
    mosquitto_username_pw_set(mosq, user.isEmpty() ? nullptr : user.constData(),
                              user.isEmpty() || password.isEmpty() ? nullptr : password.constData());
    const QByteArray willTopic = will.topic.toUtf8();
    mosquitto_will_set(mosq, willTopic.constData(), int(will.payload.size()), will.payload.constData(), 1, true);
    if (settings.tls) {
        const QByteArray caFile = settings.caFile.toLocal8Bit();
        // without a file of its own the system's trusted authorities decide
        if (mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                              caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                              nullptr) != MOSQ_ERR_SUCCESS)
            return QStringLiteral("sertifikaadifaili %1 ei saa lugeda").arg(settings.caFile);
        mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
        // the certificate must be the host's, not any the authority signed
        mosquitto_tls_insecure_set(mosq, false);
    }
    return {};
}

void MqttConnection::Session::run(const std::shared_ptr<Session>& previous)
{
    // OpenSSL writes with write(): a broker gone mid-write must not end the program with SIGPIPE
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // the session before, with the same client id, says its last words first
    if (previous) {
        std::unique_lock lock(previous->mutex);
        previous->wake.wait_for(lock, DrainLimit + std::chrono::milliseconds(500), [&] { return previous->finished; });
    }
    const QString problem = prepare();
    const QByteArray host = settings.host.toUtf8();
    int failures = 0;
    while (!stopRequested()) {
        refusal.clear();
        bool accepted = false;
        int rc = MOSQ_ERR_INVAL;
        int error = 0;
        if (problem.isEmpty()) {
            // resolving the name and the TCP connect wait here, on this thread
            rc = mosquitto_connect_async(mosq, host.constData(), settings.port, KeepAliveSeconds);
            error = errno;
            const Clock::time_point answerBy = Clock::now() + std::chrono::milliseconds(AnswerLimitMs);
            while (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop(mosq, 100, 1);
                error = errno;
                accepted = accepted || connected;
                if (rc != MOSQ_ERR_SUCCESS)
                    break;
                {
                    const std::lock_guard lock(mutex);
                    if (stopping && !connected)
                        break;
                    if (stopping && !disconnectSent && (unacknowledged <= 0 || Clock::now() > stopDeadline)) {
                        mosquitto_disconnect(mosq);
                        disconnectSent = true;
                    }
                    if (stopping && Clock::now() > stopDeadline + std::chrono::milliseconds(200))
                        break;
                }
                if (!accepted && Clock::now() > answerBy) {
                    refusal = QStringLiteral("maakler %1:%2 ei vastanud %3 sekundi jooksul")
                                  .arg(settings.host)
                                  .arg(settings.port)
                                  .arg(AnswerLimitMs / 1000);
                    break;
                }
            }
        }
        connected = false;
        if (stopRequested())
            break;
        const QString why = !problem.isEmpty()   ? problem
                            : !refusal.isEmpty() ? refusal
                                                 : failureText(rc, error, settings);
        const quint64 g = generation;
        post([g, why](MqttConnection* o) { o->onDisconnected(g, why); });
        if (accepted)
            failures = 0;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(retryDelayMs(failures++)), [this] { return stopping; });
    }
    mosquitto_destroy(mosq);
    mosq = nullptr;
    {
        const std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
}

MqttConnection::MqttConnection()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
}

MqttConnection::~MqttConnection()
{
    stop();
    const std::shared_ptr<Session> session = m_stopped.lock();
    if (!session)
        return;
    // at the end of the program the last words should reach the broker, but not at any price
    std::unique_lock lock(session->mutex);
    session->wake.wait_for(lock, DrainLimit + std::chrono::milliseconds(200), [&] { return session->finished; });
}

int MqttConnection::retryDelayMs(int failures)
{
    qint64 delay = FirstRetryMs;
    for (int i = 0; i < failures && delay < LastRetryMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, LastRetryMs));
}

void MqttConnection::start(const MqttSettings& settings, const QString& password, const Will& will)
{
    stop();
    const std::shared_ptr<Session> previous = m_stopped.lock();
    auto session = std::make_shared<Session>();
    session->owner = this;
    session->generation = ++m_generation;
    session->settings = settings;
    session->password = password.toUtf8();
    session->will = will;
    // a clean session: the broker keeps nothing for us between connections, so a command it holds for
    // a client that was away is never delivered late, nor twice
    session->mosq = mosquitto_new(settings.clientId.toUtf8().constData(), true, session.get());
    // publishing from the Qt thread only queues the packet and wakes this session's thread
    mosquitto_threaded_set(session->mosq, true);
    mosquitto_connect_callback_set(session->mosq, [](mosquitto*, void* data, int rc) {
        auto* s = static_cast<Session*>(data);
        if (rc != 0) {
            s->refusal = connackText(rc);
            return;
        }
        s->unacknowledged = 0;
        s->connected = true;
        const quint64 g = s->generation;
        s->post([g](MqttConnection* o) { o->onConnected(g); });
    });
    mosquitto_publish_callback_set(session->mosq,
                                   [](mosquitto*, void* data, int) { --static_cast<Session*>(data)->unacknowledged; });
    mosquitto_message_callback_set(session->mosq, [](mosquitto*, void* data, const mosquitto_message* m) {
        auto* s = static_cast<Session*>(data);
        const quint64 g = s->generation;
        s->post([g, topic = QString::fromUtf8(m->topic),
                 payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                 retained = m->retain](MqttConnection* o) { o->onMessage(g, topic, payload, retained); });
    });
    m_session = session;
    std::thread([session, previous] { session->run(previous); }).detach();
}

void MqttConnection::stop(const QList<QPair<QString, QByteArray>>& lastWords)
{
    const std::shared_ptr<Session> session = std::move(m_session);
    m_session.reset();
    const bool wasConnected = m_connected;
    m_connected = false;
    if (!session)
        return;
    m_stopped = session;
    if (wasConnected && session->connected)
        for (const auto& [topic, payload] : lastWords) {
            ++session->unacknowledged;
            mosquitto_publish(session->mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                              payload.constData(), 1, true);
        }
    {
        const std::lock_guard lock(session->mutex);
        session->owner = nullptr;
        session->stopping = true;
        session->stopDeadline = Clock::now() + DrainLimit;
    }
    session->wake.notify_all();
}

void MqttConnection::publish(const QString& topic, const QByteArray& payload, bool retain, int qos)
{
    if (!m_connected || !m_session)
        return;
    if (qos > 0)
        ++m_session->unacknowledged;
    mosquitto_publish(m_session->mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(),
                      qos, retain);
}

void MqttConnection::subscribe(const QString& pattern)
{
    if (!m_connected || !m_session)
        return;
    mosquitto_subscribe(m_session->mosq, nullptr, pattern.toUtf8().constData(), 1);
}

void MqttConnection::onConnected(quint64 generation)
{
    if (generation != m_generation || !m_session)
        return;
    m_connected = true;
    Q_EMIT connectedToBroker();
}

void MqttConnection::onDisconnected(quint64 generation, const QString& why)
{
    if (generation != m_generation || !m_session)
        return;
    m_connected = false;
    Q_EMIT disconnectedFromBroker(why);
}

void MqttConnection::onMessage(quint64 generation, const QString& topic, const QByteArray& payload, bool retained)
{
    if (generation != m_generation || !m_session || !m_connected)
        return;
    Q_EMIT messageReceived(topic, payload, retained);
}
