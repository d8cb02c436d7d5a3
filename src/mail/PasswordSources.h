#pragma once

#include "PasswordStore.h"

class Notices;
class SettingsStore;

// The mail password for a program that may have no keyring: systemd's credential first, then the
// keyring, then a private file named in the store. New passwords go to the keyring only; what a file
// or a credential holds is never copied anywhere.
class PasswordSources : public PasswordStore {
public:
    // Name of the credential in $CREDENTIALS_DIRECTORY (LoadCredential=sorvik-mail-password:...).
    static inline const QString CredentialName = QStringLiteral("sorvik-mail-password");
    // A password file longer than this is refused rather than read.
    static constexpr qsizetype MaxBytes = 4096;

    // credentialsDirectory: systemd's $CREDENTIALS_DIRECTORY, empty when there is none.
    PasswordSources(SettingsStore& store, PasswordStore& keyring, Notices& notices, QString credentialsDirectory);

    // A program that cannot ask for the password says so once per lookup that found none.
    void setReportMissing(bool report) { m_reportMissing = report; }

    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override;
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override;

private:
    std::optional<QString> fromCredential();
    std::optional<QString> fromPasswordFile();

    SettingsStore& m_store;
    PasswordStore& m_keyring;
    Notices& m_notices;
    QString m_credentialsDirectory;
    bool m_reportMissing = false;
};
