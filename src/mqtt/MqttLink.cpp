/*
 * Mirrors the relay outputs to an MQTT broker and turns incoming commands into Program calls.
 * apply() loads the settings, builds the topics and starts the connection; once the broker
 * accepts, onConnected() subscribes and publishes the whole picture, and after that Program's
 * signals send single changes. Messages come back through onMessage(), which sorts them by topic.
 * m_topics holds a value only while the link is set to run, so the publishing methods test it
 * first. m_applying numbers the apply() and finish() calls, so that an apply() still waiting for
 * the keyring can tell it has been overtaken.
 */
#include "MqttLink.h"

#include "CoalescedStates.h"
#include "EventLog.h"
#include "PasswordStore.h"
#include "Program.h"
#include "SettingsStore.h"
#include "StoreKeys.h"

#include <QPointer>
#include <QRandomGenerator>

namespace {

// Only exactly 1 counts as on; other values give OFF. The words match state_on and state_off in
// the discovery config.
QByteArray stateText(double state) { return state == 1 ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"); }
QByteArray controlText(double mode) { return mode == 1 ? QByteArrayLiteral("automatic") : QByteArrayLiteral("manual"); }

// Whether the broker keeps what one set published under the same names as the other's.
bool sameRetained(const MqttSettings& a, const MqttSettings& b)
{
    // The client id may differ: it shapes the device name inside a config but no topic, so the
    // next connect simply overwrites the old messages.
    return a.host == b.host && a.port == b.port && a.baseTopic == b.baseTopic && a.discoveryPrefix == b.discoveryPrefix;
}

// A payload as the log shows it: printable, and not a whole file.
QString shown(const QByteArray& payload)
{
    // The cut counts bytes, not characters: a payload of 201 bytes shows its first 200 and an
    // ellipsis.
    QString text = QString::fromUtf8(payload.left(200));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return payload.size() > 200 ? text + QStringLiteral("…") : text;
}

} // namespace

MqttLink::MqttLink(Program& program, SettingsStore& store, Clock& clock, EventLog& log, PasswordStore& passwords)
    : m_program(program), m_store(store), m_log(log), m_passwords(passwords),
      m_states(std::make_unique<CoalescedStates>(program, clock, StateIntervalMs))
{
    // States pass through the coalescer, so a fast strobe does not flood the broker; control modes
    // and names are published as they change. While the connection is down these publishes are
    // dropped, and the next connect makes up for them.
    connect(m_states.get(), &CoalescedStates::outputStateChanged, this, &MqttLink::publishState);
    connect(&program, &Program::controlModeChanged, this, &MqttLink::publishControl);
    connect(&program, &Program::nameChanged, this, [this](int output) { publishConfig(output); });
    connect(&m_connection, &MqttConnection::connectedToBroker, this, &MqttLink::onConnected);
    connect(&m_connection, &MqttConnection::disconnectedFromBroker, this, &MqttLink::onDisconnected);
    connect(&m_connection, &MqttConnection::messageReceived, this, &MqttLink::onMessage);
}

MqttLink::~MqttLink() { finish(); }

// The id is part of the discovery topics and unique ids, so it has to stay the same between runs;
// it is therefore committed as soon as it is made. Padding keeps it at 16 digits: 0x1f becomes
// 000000000000001f.
QString MqttLink::deviceId()
{
    QString id = m_store.read(Sections::Mqtt, MqttKeys::DeviceId).trimmed();
    if (id.isEmpty()) {
        // random rather than the machine's id: two stores on one machine are two devices
        id = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
        m_store.write(Sections::Mqtt, MqttKeys::DeviceId, id);
        m_store.commit();
    }
    return id;
}

QCoro::Task<void> MqttLink::apply()
{
    // A first apply() that takes 1 and waits for the keyring finds 2 here after a second one has
    // begun, and gives up without touching the connection.
    const quint64 turn = ++m_applying;
    const MqttSettings next = MqttSettings::load(m_store);
    const bool wasOn = m_topics.has_value();
    if (!next.enabled || !next.problem().isEmpty()) {
        // removals() builds its list from m_topics, so it has to run before the reset.
        m_connection.stop(wasOn ? removals() : QList<QPair<QString, QByteArray>>{});
        m_topics.reset();
        m_settings = next;
        if (!next.enabled) {
            // Switching off forgets a reported drop, so a later start is not logged as a restored
            // link.
            m_dropTold = false;
            setStatus(Status::Off);
        } else {
            // Settings that may not be used are reported like a lost link: logged once, with the
            // reason in the status text.
            onDisconnected(next.problem());
        }
        co_return;
    }
    std::optional<QString> password;
    // A password typed in this run goes before the keyring, but only for the same user and host.
    // Without a user no password is looked up.
    if (!next.user.isEmpty() && next.secretKey() == m_typedKey) {
        password = m_typedPassword;
    } else if (!next.user.isEmpty()) {
        // The guard is tested before m_applying, because that member is gone too if the object was
        // destroyed during the wait.
        const QPointer<MqttLink> self(this);
        password = co_await m_passwords.storedPassword(next.secretKey());
        // a later apply, or the program's end, took over while the keyring answered
        if (!self || turn != m_applying)
            co_return;
    }
    // The old topics are emptied only when the new settings use other names; otherwise the new
    // session overwrites them. This must come before m_topics is replaced, since removals() still
    // needs the old names.
    m_connection.stop(wasOn && !sameRetained(m_settings, next) ? removals() : QList<QPair<QString, QByteArray>>{});
    m_settings = next;
    m_topics.emplace(next, deviceId());
    setStatus(Status::Connecting);
    // The will uses the same topic and word as finish(), so a connection that breaks and a program
    // that ends both show as unavailable in Home Assistant.
    m_connection.start(next, password.value_or(QString()), {m_topics->status(), QByteArrayLiteral("offline")});
}

QCoro::Task<void> MqttLink::takeSettings(const QString& typedPassword)
{
    // An empty password means none was typed: the keyring and an earlier typed password stay as
    // they are.
    if (!typedPassword.isEmpty()) {
        const MqttSettings next = MqttSettings::load(m_store);
        // Remembered before the wait, so apply() finds the password even if the keyring refuses
        // it.
        m_typedKey = next.secretKey();
        m_typedPassword = typedPassword;
        const QPointer<MqttLink> self(this);
        const bool kept = co_await m_passwords.storePassword(m_typedKey, typedPassword);
        if (!self)
            co_return;
        if (!kept)
            Q_EMIT passwordNotKept();
    }
    co_await apply();
}

void MqttLink::finish()
{
    // Makes an apply() that is still waiting return instead of connecting again. A second
    // finish(), as from the destructor, finds no topics and sends nothing.
    ++m_applying;
    if (m_topics)
        m_connection.stop({{m_topics->status(), QByteArrayLiteral("offline")}});
    m_topics.reset();
}

QString MqttLink::statusText() const
{
    const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
    switch (m_status) {
    case Status::Off:
        return {};
    case Status::Connecting:
        return QStringLiteral("MQTT: ühendan (%1)").arg(where);
    case Status::Connected:
        return QStringLiteral("MQTT: ühendatud (%1)").arg(where);
    case Status::Down:
        return QStringLiteral("MQTT: ühendus puudub: %1").arg(m_why);
    }
    return {};
}

void MqttLink::setStatus(Status status, const QString& why)
{
    if (status == m_status && why == m_why)
        return;
    m_status = status;
    m_why = why;
    Q_EMIT statusChanged(status, statusText());
}

void MqttLink::onConnected()
{
    // Only a drop that was told gets a restored message, so an ordinary first connect stays quiet.
    if (m_dropTold) {
        const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
        m_log.WriteLogEntry(LogEntry::MqttLinkRestored, {where});
        Q_EMIT linkRestored(where);
    }
    m_dropTold = false;
    setStatus(Status::Connected);
    publishEverything();
}

// Also runs when a connection was never made, since m_dropTold starts out false. The status still
// follows each new reason, while the log and linkLost() speak only once until the next connect.
void MqttLink::onDisconnected(const QString& why)
{
    // every retry of a broker that stays away would say the same again
    if (!m_dropTold) {
        m_log.WriteLogEntry(LogEntry::MqttLinkLost, {why});
        Q_EMIT linkLost(why);
    }
    m_dropTold = true;
    setStatus(Status::Down, why);
}

// Runs at every connect and when Home Assistant comes back, so whatever changed while the link was
// down is caught up here. Everything published is retained, so later subscribers get it too.
void MqttLink::publishEverything()
{
    if (!m_topics)
        return;
    m_connection.subscribe(m_topics->setPattern());
    m_connection.subscribe(m_topics->allOffSet());
    m_connection.subscribe(m_topics->homeAssistantStatus());
    m_connection.publish(m_topics->status(), QByteArrayLiteral("online"), true);
    const OutputTable& t = m_program.table();
    for (int n = 1; n <= OutputCount; ++n) {
        publishConfig(n);
        publishState(n, t.OutputState[n]);
        publishControl(n, t.ControlMode[n]);
    }
    m_connection.publish(m_topics->buttonConfigTopic(), m_topics->buttonConfig(), true);
}

void MqttLink::publishState(int output, double state)
{
    if (m_topics)
        m_connection.publish(m_topics->state(output), stateText(state), true);
}

void MqttLink::publishControl(int output, double mode)
{
    if (m_topics)
        m_connection.publish(m_topics->control(output), controlText(mode), true);
}

void MqttLink::publishConfig(int output)
{
    if (m_topics)
        m_connection.publish(m_topics->switchConfigTopic(output),
                             m_topics->switchConfig(output, m_program.table().KeyName[output]), true);
}

// An empty retained message makes the broker forget the one it holds on that topic. With 8 outputs
// the list has 3 × 8 + 2 = 26 entries; it is empty when the link was not running.
QList<QPair<QString, QByteArray>> MqttLink::removals() const
{
    QList<QPair<QString, QByteArray>> words;
    if (!m_topics)
        return words;
    for (int n = 1; n <= OutputCount; ++n) {
        words.append({m_topics->switchConfigTopic(n), {}});
        words.append({m_topics->state(n), {}});
        words.append({m_topics->control(n), {}});
    }
    words.append({m_topics->buttonConfigTopic(), {}});
    words.append({m_topics->status(), {}});
    return words;
}

void MqttLink::onMessage(const QString& topic, const QByteArray& payload, bool retained)
{
    if (!m_topics)
        return;
    // Tested before the retained check below, or a retained birth message would be logged as a
    // stale command.
    if (topic == m_topics->homeAssistantStatus()) {
        // Home Assistant restarted and has forgotten the entities; a retained birth is only the one
        // that the connect itself answered
        if (!retained && payload == "online")
            publishEverything();
        return;
    }
    if (retained) {
        // a command someone left on the broker would otherwise switch at every connect
        const QString key = topic + QLatin1Char('\n') + QString::fromUtf8(payload);
        // Logged once per topic and payload, because the broker delivers the same retained message
        // again at each subscription.
        if (!m_staleTold.contains(key)) {
            m_staleTold.insert(key);
            m_log.WriteLogEntry(LogEntry::MqttStaleCommandIgnored, {topic, shown(payload)});
        }
        return;
    }
    if (topic == m_topics->allOffSet()) {
        if (payload == "PRESS") {
            m_program.allOff();
            m_program.saveStatesNow();
        } else
            m_log.WriteLogEntry(LogEntry::MqttCommandNotUnderstood, {topic, shown(payload)});
        return;
    }
    const std::optional<int> output = m_topics->outputOfSetTopic(topic);
    if (!output) {
        m_log.WriteLogEntry(LogEntry::MqttCommandNotUnderstood, {topic, shown(payload)});
        return;
    }
    runOutputCommand(*output, topic, payload);
}

void MqttLink::runOutputCommand(int output, const QString& topic, const QByteArray& payload)
{
    // Payloads must match exactly, so "on" is logged as not understood. Nothing is published here;
    // changes go out through the signals connected in the constructor.
    if (payload == "ON" || payload == "OFF") {
        // as a click, and on disk as the shell's switch is
        m_program.switchByHand(output, payload == "ON");
        m_program.saveStatesNow();
    } else if (payload == "AUTO") {
        if (m_program.setAutomatic(output))
            // the control modes and states on disk at once, as mail's AUTO leaves them
            m_program.commitMailChanges();
        else
            m_log.WriteLogEntry(LogEntry::MqttCommandRefused,
                                {topic, shown(payload), Refusal::automaticNeedsTimesText()});
    } else {
        m_log.WriteLogEntry(LogEntry::MqttCommandNotUnderstood, {topic, shown(payload)});
    }
}
