#pragma once

#include "MailCredentials.h"

#include <QObject>

// What the logon dialog is asked, and what the user answered.
struct LogonRequest {
    MailAccount& account;
    QString& password;
    const QString& reason;
    bool accepted = false;
};

// The mail password in the OS keyring (service "Sorvik"), never in a file: the keyring's insecure
// fallback stays off. Where no keyring answers, the logon dialog asks and the password lives in memory.
class KeychainCredentials : public QObject, public MailCredentials {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override;
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override;
    bool askLogon(MailAccount& account, QString& password, const QString& reason) override;

Q_SIGNALS:
    // The user interface shows the logon dialog and fills in the answer. Connect it directly: the answer
    // must be there when the signal returns. Nobody connected counts as Cancel.
    void logonRequested(LogonRequest& request);
};
