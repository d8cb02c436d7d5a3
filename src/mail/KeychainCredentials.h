#pragma once

#include "MailCredentials.h"

#include <functional>

// The mail password in the OS keyring (service "Sorvik"), never in a file: the keyring's insecure
// fallback stays off. Where no keyring answers, the logon dialog asks and the password lives in memory.
class KeychainCredentials : public MailCredentials {
public:
    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override;
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override;
    bool askLogon(MailAccount& account, QString& password, const QString& reason) override;

    // The logon dialog, provided by the user interface.
    std::function<bool(MailAccount&, QString&, const QString&)> logonDialog;
};
