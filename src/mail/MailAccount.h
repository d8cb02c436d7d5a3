#pragma once

#include <QString>

class SettingsStore;

// The mail account, kept in the store section "Postikonto"; the password is never kept there.
struct MailAccount {
    enum Security { Tls = 0, StartTls = 1, Plain = 2 };

    QString imapHost;
    int imapPort = 993;
    int imapSecurity = Tls;
    QString mailbox = QStringLiteral("INBOX");
    QString smtpHost;
    int smtpPort = 465;
    int smtpSecurity = Tls;
    QString user;
    QString fromAddress;
    QString trustedAuthServId;
    QString caFile;
    int requireAuthenticatedSender = 1;
    // Keep a second connection waiting in IMAP IDLE, so that new mail is polled at once.
    int idle = 1;

    bool operator==(const MailAccount&) const = default;

    static MailAccount load(SettingsStore& store);
    void save(SettingsStore& store) const;

    bool complete() const
    {
        return !imapHost.isEmpty() && !smtpHost.isEmpty() && !user.isEmpty() && !fromAddress.isEmpty();
    }
    // The keyring entry of the password: "<user>@<IMAP host>".
    QString secretKey() const { return user + QLatin1Char('@') + imapHost; }
};

// A connection without TLS may only stay inside this machine.
bool isLoopbackHost(const QString& host);
