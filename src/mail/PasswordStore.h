#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Where the mail password is kept between runs: the OS keyring.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    // The keyring's password for the key; nothing when the keyring has none or does not answer.
    virtual QCoro::Task<std::optional<QString>> storedPassword(const QString& key) = 0;
    // False when the keyring could not take it (the password is then kept for this run only).
    virtual QCoro::Task<bool> storePassword(const QString& key, const QString& password) = 0;
};
