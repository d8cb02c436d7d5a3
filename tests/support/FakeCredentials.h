#pragma once

#include "LogonPrompt.h"
#include "PasswordStore.h"

#include <QMap>
#include <QStringList>
#include <functional>

// A keyring that holds what it was given, and a logon dialog answered by the test.
struct FakeCredentials : PasswordStore, LogonPrompt {
    QMap<QString, QString> keyring;
    // As a desktop without a keyring service: nothing is taken, and the store says so.
    bool refuseStore = false;
    // Answers of the logon dialog, in order: a password to confirm, or an empty text for Cancel.
    QStringList logonAnswers;
    QStringList logonReasons;
    // Runs while the dialog is open, as the events a nested event loop serves meanwhile.
    std::function<void()> whileDialogOpen;

    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override
    {
        if (!keyring.contains(key))
            co_return std::nullopt;
        co_return keyring.value(key);
    }
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override
    {
        if (refuseStore)
            co_return false;
        keyring[key] = password;
        co_return true;
    }
    bool askLogon(MailAccount&, QString& password, const QString& reason) override
    {
        logonReasons << reason;
        if (whileDialogOpen)
            whileDialogOpen();
        if (logonAnswers.isEmpty())
            return false;
        password = logonAnswers.takeFirst();
        return !password.isEmpty();
    }
};
