#include "MailAccount.h"

#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QHostAddress>

MailAccount MailAccount::load(SettingsStore& store)
{
    MailAccount a;
    const QString& s = AccountSection;
    a.imapHost = store.read(s, QStringLiteral("ImapHost")).trimmed();
    a.imapSecurity = readNumber(store, s, QStringLiteral("ImapSecurity"), Tls);
    a.imapPort = readNumber(store, s, QStringLiteral("ImapPort"), a.imapSecurity == Tls ? 993 : 143);
    const QString mailbox = store.read(s, QStringLiteral("Mailbox")).trimmed();
    a.mailbox = mailbox.isEmpty() ? QStringLiteral("INBOX") : mailbox;
    a.smtpHost = store.read(s, QStringLiteral("SmtpHost")).trimmed();
    a.smtpSecurity = readNumber(store, s, QStringLiteral("SmtpSecurity"), Tls);
    a.smtpPort = readNumber(store, s, QStringLiteral("SmtpPort"), a.smtpSecurity == Tls ? 465 : 587);
    a.user = store.read(s, QStringLiteral("User")).trimmed();
    a.fromAddress = store.read(s, QStringLiteral("FromAddress")).trimmed();
    a.trustedAuthServId = store.read(s, QStringLiteral("TrustedAuthServId")).trimmed();
    a.caFile = store.read(s, QStringLiteral("CaFile")).trimmed();
    a.requireAuthenticatedSender = readNumber(store, s, QStringLiteral("RequireAuthenticatedSender"), 1);
    a.idle = readNumber(store, s, QStringLiteral("Idle"), 1);
    return a;
}

void MailAccount::save(SettingsStore& store) const
{
    const QString& s = AccountSection;
    store.write(s, QStringLiteral("ImapHost"), imapHost);
    store.write(s, QStringLiteral("ImapPort"), QString::number(imapPort));
    store.write(s, QStringLiteral("ImapSecurity"), QString::number(imapSecurity));
    store.write(s, QStringLiteral("Mailbox"), mailbox);
    store.write(s, QStringLiteral("SmtpHost"), smtpHost);
    store.write(s, QStringLiteral("SmtpPort"), QString::number(smtpPort));
    store.write(s, QStringLiteral("SmtpSecurity"), QString::number(smtpSecurity));
    store.write(s, QStringLiteral("User"), user);
    store.write(s, QStringLiteral("FromAddress"), fromAddress);
    store.write(s, QStringLiteral("TrustedAuthServId"), trustedAuthServId);
    store.write(s, QStringLiteral("CaFile"), caFile);
    store.write(s, QStringLiteral("RequireAuthenticatedSender"), QString::number(requireAuthenticatedSender));
    store.write(s, QStringLiteral("Idle"), idle == 1 ? QStringLiteral("1") : QStringLiteral("0"));
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    const QHostAddress address(h);
    return !address.isNull() && address.isLoopback();
}
