#pragma once

#include "LogonPrompt.h"
#include "PasswordStore.h"

#include <QMap>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <qcoro/qcorotimer.h>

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

    // As a keyring whose unlock or "new keyring" prompt waits for a person: every request waits until
    // promptAnswered fires (armed a day ahead while nobody answers).
    bool prompts = false;
    QTimer promptAnswered;
    int requests = 0;

    FakeCredentials() { promptAnswered.setSingleShot(true); }

    QCoro::Task<void> waitForPrompt()
    {
        ++requests;
        if (!prompts)
            co_return;
        // a single shot that the test starts when someone answers; until then it is only armed far ahead
        if (!promptAnswered.isActive())
            promptAnswered.start(std::chrono::hours(24));
        co_await promptAnswered;
    }

    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override
    {
        co_await waitForPrompt();
        if (!keyring.contains(key))
            co_return std::nullopt;
        co_return keyring.value(key);
    }
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override
    {
        co_await waitForPrompt();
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
