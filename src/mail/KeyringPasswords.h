#pragma once

#include "PasswordStore.h"

// The mail password in the OS keyring (service "Sorvik"), never in a file: the keyring's insecure
// fallback stays off. Where no keyring answers, the poll asks the logon prompt and keeps it in memory.
class KeyringPasswords : public PasswordStore {
public:
    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override;
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override;
};
