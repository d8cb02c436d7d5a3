#pragma once

#include "PasswordStore.h"

#include <chrono>
#include <memory>

class Notices;
class SettingsStore;

// A password for a program that may have no keyring: systemd's credential first, then the keyring, then
// a private file named in the store. New passwords go to the keyring only; what a file or a credential
// holds is never copied anywhere. One kind of secret per instance: the mail account's, or another's.
class PasswordSources : public PasswordStore {
public:
    // Name of the mail credential in $CREDENTIALS_DIRECTORY (LoadCredential=sorvik-mail-password:...).
    static inline const QString CredentialName = QStringLiteral("sorvik-mail-password");

    // Where one kind of secret is looked for, and how the messages name it.
    struct Secret {
        QString credentialName;
        // the store key that names the private file
        QString fileSection;
        QString fileKey;
        // "Meilikonto paroolifaili %1 ei kasutata: ..."
        QString fileWhat;
        // "Meilikonto parool puudub: ..."
        QString passwordWhat;
    };
    static Secret mailSecret();
    // A password file longer than this is refused rather than read.
    static constexpr qsizetype MaxBytes = 4096;

    // How long the keyring may take to answer: one that waits for a person (an unlock or "new keyring"
    // prompt nobody sees) counts as no keyring for that lookup.
    static constexpr std::chrono::milliseconds KeyringAnswerLimit{10000};

    // credentialsDirectory: systemd's $CREDENTIALS_DIRECTORY, empty when there is none.
    PasswordSources(SettingsStore& store, PasswordStore& keyring, Notices& notices, QString credentialsDirectory,
                    std::chrono::milliseconds keyringLimit = KeyringAnswerLimit, Secret secret = mailSecret());
    ~PasswordSources() override;

    // A program that cannot ask for the password says so once per lookup that found none.
    void setReportMissing(bool report) { m_reportMissing = report; }

    QCoro::Task<std::optional<QString>> storedPassword(const QString& key) override;
    QCoro::Task<bool> storePassword(const QString& key, const QString& password) override;

    // A keyring's answer that may come late or never; shared with the request still waiting for it.
    template <typename T> struct Pending;

private:
    std::optional<QString> fromCredential();
    std::optional<QString> fromPasswordFile();
    // Told once while the keyring keeps not answering.
    void keyringSilent();

    SettingsStore& m_store;
    PasswordStore& m_keyring;
    Notices& m_notices;
    QString m_credentialsDirectory;
    std::chrono::milliseconds m_keyringLimit;
    Secret m_secret;
    bool m_reportMissing = false;
    bool m_silenceTold = false;
    // A lookup the keyring has not answered yet: the next one for the same key waits for it rather than
    // asking again (each request may bring up one more prompt).
    std::shared_ptr<Pending<std::optional<QString>>> m_unansweredLookup;
};
