#pragma once

#include "MailAccount.h"
#include "MailClient.h"
#include "MailMessage.h"

#include <QFuture>
#include <QList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

class SettingsStore;
class LogonPrompt;
class PasswordStore;
struct CurlConnections;

// MailClient on a real mailbox: IMAP for reading (libetpan), SMTP submission for replies (libcurl), both
// on a worker thread of its own, one connection of each per poll. All unread messages arrive in a few
// UID FETCHes of BODY.PEEK[]; the handled ones are deleted together at the end. TLS is verified; a plain
// connection is allowed only to this machine. Time limits on connecting and on every answer end a poll
// with a dead server within a minute.
class ImapSmtpClient : public MailClient {
public:
    // Without a prompt, whatever would ask the user fails as if the user had cancelled.
    ImapSmtpClient(SettingsStore& store, PasswordStore& passwords, LogonPrompt* prompt = nullptr);
    ~ImapSmtpClient() override;

    // For a prompt that is built after the client; null takes it away again.
    void setLogonPrompt(LogonPrompt* prompt) { m_prompt = prompt; }

    QCoro::Task<void> signOn() override;
    QCoro::Task<void> signOff() override;
    QCoro::Task<int> fetchUnread() override;
    int messageCount() const override { return int(m_messages.size()); }
    void select(int index) override { m_selected = index; }
    QString subject() const override;
    QString sender() const override;
    QCoro::Task<std::optional<QString>> body() override;
    bool senderAuthenticated() const override;
    QString mailboxName() const override;
    QString mailboxGeneration() const override;
    QString messageId() const override;
    QCoro::Task<void> deleteSelected() override;
    QCoro::Task<void> expungeDeleted() override;
    QCoro::Task<void> send(OutgoingMail mail) override;

    // Seconds allowed for connecting and for each answer of a server.
    void setTimeLimits(int connectSeconds, int answerSeconds);

    // Requests sent to the IMAP server during the last poll (for measurements).
    int imapRequests() const;
    // Bodies decoded during the last poll: only those of the messages the filters let through.
    int bodiesDecoded() const { return m_bodiesDecoded; }

    struct Fetched {
        quint32 uid = 0;
        ParsedMail mail; // the headers only
        QByteArray raw;  // the body is decoded from it when the filters let it through
    };

private:
    // Runs work on the worker thread; the future holds its MailFailure, or nothing.
    QFuture<std::optional<MailFailure>> onWorker(std::function<void()> work);
    const Fetched* current() const;
    // The prompt's answer; no prompt answers as Cancel does.
    bool askLogon(MailAccount& account, QString& password, const QString& reason);

    SettingsStore& m_store;
    PasswordStore& m_passwords;
    LogonPrompt* m_prompt;
    MailAccount m_account;
    QString m_password; // for this run only, never written anywhere
    QThreadPool m_worker;
    std::unique_ptr<CurlConnections> m_curl;
    QList<Fetched> m_messages;
    int m_selected = -1;
    QList<quint32> m_toDelete;
    quint32 m_uidValidity = 0;
    int m_bodiesDecoded = 0;
    int m_connectSeconds = 20;
    int m_answerSeconds = 30;
};
