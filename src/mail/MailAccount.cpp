/*
 * Moves the account between the settings store and a MailAccount, and tells whether a host is this
 * machine. Loading trims text, so a host of blanks becomes empty and fails complete(); saving
 * writes back the same keys. ImapSmtpClient::signOn loads first, saves after a prompt, and uses
 * the host check to refuse Plain SMTP elsewhere.
 */
#include "MailAccount.h"

#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QHostAddress>

MailAccount MailAccount::load(SettingsStore& store)
{
    MailAccount a;
    const QString& s = Sections::Account;
    a.imapHost = store.read(s, AccountKeys::ImapHost).trimmed();
    a.imapSecurity = readNumber(store, s, AccountKeys::ImapSecurity, Tls);
    // Security must be read before the port, whose fallback depends on it: StartTls gives 143, Tls
    // gives 993.
    a.imapPort = readNumber(store, s, AccountKeys::ImapPort, a.imapSecurity == Tls ? 993 : 143);
    const QString mailbox = store.read(s, AccountKeys::Mailbox).trimmed();
    a.mailbox = mailbox.isEmpty() ? QStringLiteral("INBOX") : mailbox;
    a.smtpHost = store.read(s, AccountKeys::SmtpHost).trimmed();
    a.smtpSecurity = readNumber(store, s, AccountKeys::SmtpSecurity, Tls);
    a.smtpPort = readNumber(store, s, AccountKeys::SmtpPort, a.smtpSecurity == Tls ? 465 : 587);
    a.user = store.read(s, AccountKeys::User).trimmed();
    a.fromAddress = store.read(s, AccountKeys::FromAddress).trimmed();
    a.trustedAuthServId = store.read(s, AccountKeys::TrustedAuthServId).trimmed();
    a.caFile = store.read(s, AccountKeys::CaFile).trimmed();
    a.requireAuthenticatedSender = readNumber(store, s, AccountKeys::RequireAuthenticatedSender, 1);
    a.idle = readNumber(store, s, AccountKeys::Idle, 1);
    return a;
}

void MailAccount::save(SettingsStore& store) const
{
    const QString& s = Sections::Account;
    store.write(s, AccountKeys::ImapHost, imapHost);
    store.write(s, AccountKeys::ImapPort, QString::number(imapPort));
    store.write(s, AccountKeys::ImapSecurity, QString::number(imapSecurity));
    store.write(s, AccountKeys::Mailbox, mailbox);
    store.write(s, AccountKeys::SmtpHost, smtpHost);
    store.write(s, AccountKeys::SmtpPort, QString::number(smtpPort));
    store.write(s, AccountKeys::SmtpSecurity, QString::number(smtpSecurity));
    store.write(s, AccountKeys::User, user);
    store.write(s, AccountKeys::FromAddress, fromAddress);
    store.write(s, AccountKeys::TrustedAuthServId, trustedAuthServId);
    store.write(s, AccountKeys::CaFile, caFile);
    store.write(s, AccountKeys::RequireAuthenticatedSender, QString::number(requireAuthenticatedSender));
    // Any idle value other than 1 is stored as 0.
    store.write(s, AccountKeys::Idle, idle == 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString h = host;
    // QHostAddress parses "::1" but not the bracketed "[::1]".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    const QHostAddress address(h);
    // A host that is no IP literal parses to a null address and counts as remote.
    return !address.isNull() && address.isLoopback();
}
