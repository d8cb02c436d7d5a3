#pragma once

#include "MailAccount.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Where the mail password comes from: the OS keyring, or the user in the logon dialog.
class MailCredentials {
public:
    virtual ~MailCredentials() = default;

    // The keyring's password for the key; nothing when the keyring has none or does not answer.
    virtual QCoro::Task<std::optional<QString>> storedPassword(const QString& key) = 0;
    // False when the keyring could not take it (the password is then kept for this run only).
    virtual QCoro::Task<bool> storePassword(const QString& key, const QString& password) = 0;
    // The logon dialog: the account and password as the user confirmed them; false on Cancel.
    virtual bool askLogon(MailAccount& account, QString& password, const QString& reason) = 0;
};
