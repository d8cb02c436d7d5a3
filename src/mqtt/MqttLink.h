#pragma once

#include "MqttConnection.h"
#include "MqttSettings.h"
#include "MqttTopics.h"

#include <QObject>
#include <QSet>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class CoalescedStates;
class EventLog;
class PasswordStore;
class Program;
class SettingsStore;

// The program on an MQTT broker, for Home Assistant and whatever else speaks its discovery: the states
// and control modes out as retained topics, the switch and all-off commands in through Program's
// command API, and a discovery config per output and for all-off. Off until the store says Enabled=1.
class MqttLink : public QObject {
    Q_OBJECT
public:
    enum class Status { Off, Connecting, Connected, Down };

    // A strobe's flips reach the broker at most twice a second.
    static constexpr int StateIntervalMs = 500;

    MqttLink(Program& program, SettingsStore& store, Clock& clock, EventLog& log, PasswordStore& passwords);
    ~MqttLink() override;

    // Takes the stored settings (at start, and whenever the dialog saved them): connects, reconnects
    // with the new ones, or says goodbye and removes what it published when MQTT was switched off.
    QCoro::Task<void> apply();
    // The dialog saved the settings, perhaps with a password typed: that goes to the keyring (and is used
    // for this run even where no keyring takes it), then the settings are applied.
    QCoro::Task<void> takeSettings(const QString& typedPassword);
    // The program ends: "offline", and the configs stay for the next run.
    void finish();

    Status status() const { return m_status; }
    // For the main window: empty while MQTT is off.
    QString statusText() const;
    // The random id of the discovery's unique ids; made and stored at first use.
    QString deviceId();

Q_SIGNALS:
    void statusChanged(MqttLink::Status status, const QString& text);
    // Told once, as the event log tells it: the link went (or never came), and came back.
    void linkLost(const QString& why);
    void linkRestored(const QString& where);
    // A typed password that the keyring did not take: it holds for this run only.
    void passwordNotKept();

private:
    void onConnected();
    void onDisconnected(const QString& why);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void runOutputCommand(int output, const QString& topic, const QByteArray& payload);
    void publishEverything();
    void publishState(int output, double state);
    void publishControl(int output, double mode);
    void publishConfig(int output);
    // What the broker keeps of this program, as empty retained messages that remove it.
    QList<QPair<QString, QByteArray>> removals() const;
    void setStatus(Status status, const QString& why = {});

    Program& m_program;
    SettingsStore& m_store;
    EventLog& m_log;
    PasswordStore& m_passwords;
    std::unique_ptr<CoalescedStates> m_states;
    MqttConnection m_connection;
    MqttSettings m_settings;
    std::optional<MqttTopics> m_topics;
    Status m_status = Status::Off;
    QString m_why;
    // A drop is told once, and so is the return after it.
    bool m_dropTold = false;
    quint64 m_applying = 0;
    QSet<QString> m_staleTold;
    // The password typed this run, and the keyring entry it belongs to.
    QString m_typedKey;
    QString m_typedPassword;
};
