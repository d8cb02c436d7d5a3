#pragma once

#include "MailAccount.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "Postikonto": the mailbox and the mail server the program polls, and the password for this run.
class AccountDialog : public QDialog {
    Q_OBJECT
public:
    enum class PasswordMode {
        Entered,      // at logon: the password for this run is typed here
        AskedAtLogon, // editing the stored account: the field only says when the password is asked
    };

    AccountDialog(const MailAccount& account, const QString& password, const QString& reason, QWidget* parent = nullptr,
                  PasswordMode mode = PasswordMode::Entered);

    MailAccount account() const;
    QString password() const;

public slots:
    void accept() override;

private:
    QLabel* m_reason;
    QLineEdit* m_imapHost;
    QSpinBox* m_imapPort;
    QComboBox* m_imapSecurity;
    QLineEdit* m_mailbox;
    QLineEdit* m_smtpHost;
    QSpinBox* m_smtpPort;
    QComboBox* m_smtpSecurity;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_from;
    QLineEdit* m_authServId;
    QLineEdit* m_caFile;
    QCheckBox* m_requireAuth;
    QCheckBox* m_idle;
};
