#pragma once

// The program with the real mail client (libetpan and libcurl) against servers on this machine.

#include "FakeCredentials.h"
#include "ImapSmtpClient.h"
#include "MailFixture.h"
#include "PasswordSources.h"

// The real client, noting every failure it throws on its way to the mail control, so that a test can
// tell why a poll failed without reading the log's words.
class FailureRecorder : public MailClient {
public:
    explicit FailureRecorder(MailClient& real) : m_real(real) {}

    QList<MailFailure> failures;

    QCoro::Task<void> signOn() override { co_await noted(m_real.signOn()); }
    QCoro::Task<void> signOff() override { co_await noted(m_real.signOff()); }
    QCoro::Task<int> fetchUnread() override { co_return co_await noted(m_real.fetchUnread()); }
    int messageCount() const override { return m_real.messageCount(); }
    void select(int index) override { m_real.select(index); }
    QString subject() const override { return m_real.subject(); }
    QString sender() const override { return m_real.sender(); }
    QCoro::Task<std::optional<QString>> body() override { co_return co_await m_real.body(); }
    bool senderAuthenticated() const override { return m_real.senderAuthenticated(); }
    QString mailboxName() const override { return m_real.mailboxName(); }
    QString mailboxGeneration() const override { return m_real.mailboxGeneration(); }
    QString messageId() const override { return m_real.messageId(); }
    QCoro::Task<void> deleteSelected() override { co_await noted(m_real.deleteSelected()); }
    QCoro::Task<void> expungeDeleted() override { co_await noted(m_real.expungeDeleted()); }
    QCoro::Task<void> send(OutgoingMail mail) override { co_await noted(m_real.send(std::move(mail))); }

private:
    QCoro::Task<void> noted(QCoro::Task<void> task)
    {
        try {
            co_await task;
        } catch (const MailFailure& failure) {
            failures << failure;
            throw;
        }
    }
    QCoro::Task<int> noted(QCoro::Task<int> task)
    {
        try {
            co_return co_await task;
        } catch (const MailFailure& failure) {
            failures << failure;
            throw;
        }
    }

    MailClient& m_real;
};

// The program with the real client against the test servers.
struct RealMail : ProgramFixture {
    QTemporaryDir dir;
    FakeCredentials credentials;
    // as SystemServices has it: the keyring behind the credential and the password file
    FakePrompts passwordNotices;
    PasswordSources passwords{store, credentials, passwordNotices, {}};
    ImapSmtpClient client;
    FailureRecorder recorder{client};
    EventLog log{program.table(), clock, dir.filePath(QStringLiteral("sorvik.log"))};
    MailControl mail{program, store, clock, recorder, log};
    // as Application wires it: the mail timer's minutes reach the countdown
    QMetaObject::Connection mailTimer =
        QObject::connect(&program, &Program::mailPollDue, &program, [this] { mail.onPostiKellTick(); });

    // prompted: the credentials answer as the logon dialog; without, the client has no dialog to ask.
    RealMail(quint16 imapPort, quint16 smtpPort, int security = MailAccount::Plain, const QString& caFile = {},
             bool prompted = true)
        : client(store, passwords, prompted ? &credentials : nullptr)
    {
        prepareCompleteStore();
        store.set("Seaded", "Logi", "1");
        store.set("Seaded", "PrefAdrText", "boss@example.ee");
        MailAccount a;
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        a.imapPort = imapPort;
        a.smtpPort = smtpPort;
        a.imapSecurity = security;
        a.smtpSecurity = MailAccount::Plain;
        a.user = QStringLiteral("sorvik");
        a.fromAddress = QStringLiteral("sorvik@example.ee");
        a.caFile = caFile;
        a.trustedAuthServId = QStringLiteral("mx.example.net");
        a.save(store);
        credentials.keyring[a.secretKey()] = QStringLiteral("salasona");
        start();
    }
    void poll() { runTask(mail.RunMailPoll()); }
    QString logText() const
    {
        QFile f(log.path());
        return f.open(QIODevice::ReadOnly) ? decodeLogBytes(f.readAll()) : QString();
    }
    // The poll failed, and the log's login-failure entry carries the description of the failure.
    bool failed() const
    {
        return !recorder.failures.isEmpty() &&
               logText().contains(QStringLiteral("Mailiserverisse sisselogimise viga\r\n") +
                                  recorder.failures.last().description + QStringLiteral("\r\n"));
    }
    // ... for this reason, and the user reads the words in that description.
    bool failedWith(MailFailure::Reason reason, const QString& words) const
    {
        return failed() && recorder.failures.last().reason == reason &&
               recorder.failures.last().description.contains(words);
    }
};
