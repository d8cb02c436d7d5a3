#pragma once

#include "MqttSettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "MQTT": the broker the program publishes to and takes commands from, for Home Assistant and the like.
// The password typed here goes where the broker password is kept (the keyring), never into the store.
class MqttDialog : public QDialog {
    Q_OBJECT
public:
    // passwordKnown: a password is already kept, so an empty field keeps it.
    MqttDialog(const MqttSettings& settings, bool passwordKnown, QWidget* parent = nullptr);

    MqttSettings settings() const;
    // What was typed; empty keeps the kept one.
    QString password() const;

public Q_SLOTS:
    void accept() override;

private:
    void showPlainWarning();

    MqttSettings m_original;
    QLabel* m_problem;
    QCheckBox* m_enabled;
    QLineEdit* m_host;
    QSpinBox* m_port;
    QCheckBox* m_tls;
    QLineEdit* m_caFile;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_clientId;
    QLineEdit* m_baseTopic;
    QLineEdit* m_prefix;
    QCheckBox* m_plainAllowed;
    QLabel* m_plainWarning;
};
