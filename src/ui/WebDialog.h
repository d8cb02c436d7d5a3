#pragma once

#include "WebSettings.h"

#include <QDialog>

class Prompts;
class QCheckBox;
class QLineEdit;
class QSpinBox;

// "Veeb": whether the program serves its web page, where it listens, HTTPS and the page's password.
// The password itself never leaves the dialog: only its salted hash goes into the settings.
class WebDialog : public QDialog {
    Q_OBJECT
public:
    WebDialog(const WebSettings& settings, Prompts& prompts, QWidget* parent = nullptr);

    // The settings as the fields hold them; a typed password replaces the stored hash.
    WebSettings settings() const;

public slots:
    // "Sobib": refused settings keep the dialog open, before anything is written.
    void accept() override;

private:
    WebSettings fields() const;
    void refuse(const QString& text);

    WebSettings m_stored;
    Prompts& m_prompts;
    QString m_newHash;
    QCheckBox* m_enabled;
    QLineEdit* m_address;
    QSpinBox* m_port;
    QLineEdit* m_certFile;
    QLineEdit* m_keyFile;
    QLineEdit* m_password;
    QLineEdit* m_passwordAgain;
};
