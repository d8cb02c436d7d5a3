#pragma once

#include "MailAccount.h"
#include "MailClient.h"
#include "MailMessage.h"

#include <QList>
#include <QThreadPool>
#include <memory>

class SettingsStore;
class MailCredentials;
struct CurlConnections;

// MailClient on a real mailbox: IMAP for reading, SMTP submission for replies, both through libcurl on
// a worker thread of its own, one connection of each per poll. TLS is verified; a plain connection is
// allowed only to this machine. Time limits on connecting and on every answer end a poll with a dead
// server within a minute.
class ImapSmtpClient : public MailClient {
public:
    ImapSmtpClient(SettingsStore& store, MailCredentials& credentials);
    ~ImapSmtpClient() override;

    QCoro::Task<void> signOn() override;
    QCoro::Task<void> signOff() override;
    QCoro::Task<int> fetchUnread() override;
    int messageCount() const override { return int(m_messages.size()); }
    void select(int index) override { m_selected = index; }
    QString subject() const override;
    QString sender() const override;
    QString body() const override;
    bool senderAuthenticated() const override;
    QCoro::Task<void> markHandled() override;
    QCoro::Task<void> deleteSelected() override;
    QCoro::Task<void> send(const OutgoingMail& mail) override;

    // Seconds allowed for connecting and for each answer of a server.
    void setTimeLimits(int connectSeconds, int answerSeconds);

    // Requests sent to the IMAP server during the last poll (for measurements).
    int imapRequests() const { return m_requests; }

    struct Fetched {
        qint64 uid = 0;
        ParsedMail mail;
    };

private:
    QCoro::Task<void> imapCommand(const QString& command, QByteArray* response = nullptr);
    const Fetched* current() const;

    SettingsStore& m_store;
    MailCredentials& m_credentials;
    MailAccount m_account;
    QString m_password; // for this run only, never written anywhere
    QThreadPool m_worker;
    std::unique_ptr<CurlConnections> m_curl;
    QList<Fetched> m_messages;
    int m_selected = -1;
    bool m_uidPlus = false;
    int m_requests = 0;
    int m_connectSeconds = 20;
    int m_answerSeconds = 30;
};
