#include <curl/curl.h>

#include "ImapSmtpClient.h"

#include "ImapConnection.h"

#include "LogonPrompt.h"
#include "PasswordStore.h"
#include "SettingsStore.h"

#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <qcoro/qcorofuture.h>

struct CurlConnections {
    CURL* smtp = nullptr;
    ImapConnection imap;
    ~CurlConnections() { close(); }
    void close()
    {
        imap.close();
        // cleanup says QUIT on a live connection
        if (smtp)
            curl_easy_cleanup(smtp);
        smtp = nullptr;
    }
};

namespace {

void ensureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Result {
    CURLcode code = CURLE_OK;
    QByteArray data;                    // what libcurl hands to the write callback
    std::optional<MailFailure> failure; // none on success
};

size_t collect(char* ptr, size_t size, size_t count, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(ptr, qsizetype(size * count));
    return size * count;
}

struct Upload {
    QByteArray data;
    qsizetype offset = 0;
};

size_t uploadChunk(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* up = static_cast<Upload*>(userdata);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), up->data.size() - up->offset);
    memcpy(buffer, up->data.constData() + up->offset, size_t(n));
    up->offset += n;
    return size_t(n);
}

// The SMTP server's replies as libcurl hands them to the header callback, a line at a time. The refusal
// is the server's own word on a failed transaction, where libcurl says only "Weird server reply" or
// "RCPT failed: 550". libcurl says QUIT after it, so the answer to that ("221 Bye") leaves it standing;
// any other good answer means the server went on, as after a refused EHLO.
struct ServerReplies {
    QByteArray pending; // the lines so far of a reply that goes on ("550-...")
    QByteArray refusal; // the last refusing reply, its lines joined with blanks; empty when none
};

size_t collectReply(char* ptr, size_t size, size_t count, void* userdata)
{
    auto* replies = static_cast<ServerReplies*>(userdata);
    if (!replies)
        return size * count; // the goodbye's answer, after the transaction
    // a bound for a server that talks without end: a reply is a line or a few
    constexpr qsizetype limit = 1000;
    QByteArray line(ptr, qsizetype(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // "554-..." is followed by more lines of the same reply, "554 ..." or "554" is its last (RFC 5321
    // section 4.2.1)
    const bool more = line.size() > 3 && line.at(3) == '-';
    if (replies->pending.isEmpty()) {
        if (more)
            line[3] = ' ';
        replies->pending = line.left(limit);
    } else if (replies->pending.size() < limit) {
        replies->pending += ' ' + line.mid(4).left(limit - replies->pending.size());
    }
    if (!more) {
        const int code = line.left(3).toInt();
        if (code >= 400 && code < 600) {
            replies->refusal = replies->pending;
        } else if (code != 221) {
            replies->refusal.clear();
        }
        replies->pending.clear();
    }
    return size * count;
}

// A reply as the log can hold it: one line, no control characters.
QString replyText(const QByteArray& reply)
{
    QString text = QString::fromUtf8(reply);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text;
}

MailFailure describe(CURLcode code, const QString& host, const char* detail, const ServerReplies& replies)
{
    using Reason = MailFailure::Reason;
    const bool refused = !replies.refusal.isEmpty();
    // The server said no: whatever libcurl makes of it, the server's own words say why. A refused login,
    // a missing STARTTLS and a time-out keep their own descriptions.
    if (refused && code != CURLE_OPERATION_TIMEDOUT && code != CURLE_USE_SSL_FAILED && code != CURLE_LOGIN_DENIED)
        return {Reason::MessageRefused,
                QStringLiteral("Meiliserver %1 ei võtnud kirja vastu: %2").arg(host, replyText(replies.refusal))};
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return {Reason::HostNotFound, QStringLiteral("Meiliserverit %1 ei leitud").arg(host)};
    case CURLE_COULDNT_CONNECT:
        return {Reason::Unreachable, QStringLiteral("Meiliserver %1 ei ole kättesaadav").arg(host)};
    case CURLE_OPERATION_TIMEDOUT:
        return {Reason::TimedOut, QStringLiteral("Meiliserver %1 ei vastanud õigel ajal").arg(host)};
    case CURLE_LOGIN_DENIED:
        return {Reason::LogonRefused,
                QStringLiteral("Meiliserver %1 keeldus sisselogimisest: vale kasutajanimi või parool").arg(host)};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return {Reason::CertificateUntrusted, QStringLiteral("Meiliserveri %1 sertifikaati ei usaldata").arg(host)};
    case CURLE_SSL_CONNECT_ERROR:
        return {Reason::Tls, QStringLiteral("Turvalist ühendust meiliserveriga %1 ei õnnestunud luua").arg(host)};
    case CURLE_USE_SSL_FAILED:
        return {Reason::NoEncryption, QStringLiteral("Meiliserver %1 ei paku krüpteeritud ühendust").arg(host)};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return {Reason::ConnectionLost, QStringLiteral("Ühendus meiliserveriga %1 katkes").arg(host)};
    default:
        return {Reason::Server, QStringLiteral("Meiliserveri %1 viga: %2")
                                    .arg(host, detail && *detail ? QString::fromUtf8(detail)
                                                                 : QString::fromUtf8(curl_easy_strerror(code)))};
    }
}

struct Limits {
    long connect;
    long answer;
};

void commonOptions(CURL* h, const MailAccount& a, const QString& password, int security, Limits limits)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERNAME, a.user.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.answer);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.answer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!a.caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, a.caFile.toLocal8Bit().constData());
    curl_easy_setopt(h, CURLOPT_USE_SSL, security == MailAccount::Plain ? long(CURLUSESSL_NONE) : long(CURLUSESSL_ALL));
}

QString hostPart(const QString& host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

QByteArray smtpUrl(const MailAccount& a)
{
    const QString scheme = a.smtpSecurity == MailAccount::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp");
    return (scheme + QStringLiteral("://") + hostPart(a.smtpHost) + QLatin1Char(':') + QString::number(a.smtpPort))
        .toUtf8();
}

Result runSmtp(CurlConnections* c, const MailAccount& a, const QString& password, const QString& recipient,
               const QByteArray& message, Limits limits)
{
    Result r;
    if (!c->smtp) {
        c->smtp = curl_easy_init();
        commonOptions(c->smtp, a, password, a.smtpSecurity, limits);
    }
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray url = smtpUrl(a);
    const QByteArray from = '<' + a.fromAddress.toUtf8() + '>';
    const QByteArray to = '<' + recipient.toUtf8() + '>';
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    Upload upload{message, 0};
    ServerReplies replies;
    curl_easy_setopt(c->smtp, CURLOPT_URL, url.constData());
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c->smtp, CURLOPT_READFUNCTION, uploadChunk);
    curl_easy_setopt(c->smtp, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c->smtp, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c->smtp, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c->smtp, CURLOPT_WRITEDATA, &r.data);
    curl_easy_setopt(c->smtp, CURLOPT_HEADERFUNCTION, collectReply);
    curl_easy_setopt(c->smtp, CURLOPT_HEADERDATA, &replies);
    curl_easy_setopt(c->smtp, CURLOPT_ERRORBUFFER, error);
    r.code = curl_easy_perform(c->smtp);
    curl_easy_setopt(c->smtp, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c->smtp, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(rcpt);
    if (r.code != CURLE_OK)
        r.failure = describe(r.code, a.smtpHost, error, replies);
    return r;
}

} // namespace

ImapSmtpClient::ImapSmtpClient(SettingsStore& store, PasswordStore& passwords, LogonPrompt* prompt)
    : m_store(store), m_passwords(passwords), m_prompt(prompt), m_curl(std::make_unique<CurlConnections>())
{
    ensureCurl();
    m_worker.setMaxThreadCount(1); // one thread owns the connections in turn
    m_worker.setExpiryTimeout(-1);
}

void ImapSmtpClient::setTimeLimits(int connectSeconds, int answerSeconds)
{
    m_connectSeconds = connectSeconds;
    m_answerSeconds = answerSeconds;
}

ImapSmtpClient::~ImapSmtpClient() { m_worker.waitForDone(); }

QFuture<std::optional<MailFailure>> ImapSmtpClient::onWorker(std::function<void()> work)
{
    return QtConcurrent::run(&m_worker, [work = std::move(work)]() -> std::optional<MailFailure> {
        blockBrokenPipeSignal();
        try {
            work();
        } catch (const MailFailure& failure) {
            if (failure.description.isEmpty())
                return MailFailure{failure.reason, QStringLiteral("Meiliserveri viga")};
            return failure;
        }
        return std::nullopt;
    });
}

bool ImapSmtpClient::askLogon(MailAccount& account, QString& password, const QString& reason)
{
    return m_prompt && m_prompt->askLogon(account, password, reason);
}

QCoro::Task<void> ImapSmtpClient::signOn()
{
    m_messages.clear();
    m_selected = -1;
    m_toDelete.clear();
    m_bodiesDecoded = 0;
    m_account = MailAccount::load(m_store);
    if (!m_account.complete()) {
        if (!askLogon(m_account, m_password, QStringLiteral("Postikonto andmed on puudu")))
            throw MailFailure{MailFailure::Reason::AccountMissing,
                              QStringLiteral("Postikonto on seadistamata: sisselogimine katkestati")};
        m_account.save(m_store);
    }
    // The keyring is asked once per poll; a password it already holds is not written back.
    bool inKeyring = false;
    if (m_password.isEmpty()) {
        const QString key = m_account.secretKey();
        const std::optional<QString> stored = co_await m_passwords.storedPassword(key);
        if (stored) {
            m_password = *stored;
            inKeyring = true;
        }
    }
    std::optional<MailFailure> failed;
    QFuture<std::optional<MailFailure>> opened;
    for (int attempt = 0;; ++attempt) {
        if (m_password.isEmpty() && !askLogon(m_account, m_password, QStringLiteral("Sisesta meilikonto parool")))
            throw MailFailure{MailFailure::Reason::LogonCancelled, QStringLiteral("Sisselogimine katkestati")};
        if (m_account.smtpSecurity == MailAccount::Plain && !isLoopbackHost(m_account.smtpHost))
            throw MailFailure{MailFailure::Reason::PlainNotAllowed,
                              QStringLiteral("Krüpteerimata ühendus meiliserveriga %1 ei ole lubatud: "
                                             "ilma TLS-ita võib ühenduda ainult selle arvutiga")
                                  .arg(m_account.smtpHost)};
        CurlConnections* c = m_curl.get();
        const MailAccount account = m_account;
        const QString password = m_password;
        const ImapConnection::Limits limits{m_connectSeconds, m_answerSeconds};
        opened = onWorker([c, account, password, limits] {
            c->imap.open(account, password, limits);
            c->imap.select(account.mailbox);
        });
        failed = co_await opened;
        if (failed) {
            co_await signOff();
            if (failed->reason != MailFailure::Reason::LogonRefused || attempt > 0)
                throw *failed;
            QString retyped;
            if (!askLogon(m_account, retyped, failed->description)) {
                // refused and not typed again: the next poll asks the keyring and the files anew, where a
                // changed password may be by then
                m_password.clear();
                throw *failed;
            }
            m_account.save(m_store);
            m_password = retyped;
            continue;
        }
        if (attempt > 0 || !inKeyring) {
            const QString key = m_account.secretKey();
            const QString secret = m_password;
            co_await m_passwords.storePassword(key, secret);
        }
        co_return;
    }
}

QCoro::Task<void> ImapSmtpClient::signOff()
{
    CurlConnections* curl = m_curl.get();
    // A poll of large mail holds a hundred megabytes; freeing them took the clock's thread 30 ms.
    auto fetched = std::make_shared<QList<Fetched>>(std::exchange(m_messages, {}));
    QFuture<void> closed = QtConcurrent::run(&m_worker, [curl, fetched] {
        blockBrokenPipeSignal();
        curl->close();
        fetched->clear();
    });
    co_await closed;
    m_selected = -1;
    m_toDelete.clear();
}

int ImapSmtpClient::imapRequests() const { return m_curl->imap.requests(); }

QCoro::Task<int> ImapSmtpClient::fetchUnread()
{
    m_messages.clear();
    m_selected = -1;
    m_toDelete.clear();
    auto fetched = std::make_shared<QList<Fetched>>();
    CurlConnections* c = m_curl.get();
    QFuture<std::optional<MailFailure>> done = onWorker([c, fetched] {
        const QList<quint32> uids = c->imap.searchUnseen();
        const QList<qint64> sizes = c->imap.sizes(uids);
        // a few large fetches instead of one per message, each holding a bounded amount in memory
        constexpr qint64 batchBytes = 32 * 1024 * 1024;
        constexpr qsizetype batchCount = 1000;
        QList<quint32> batch;
        qint64 bytes = 0;
        const auto fetchBatch = [&] {
            c->imap.fetchWhole(batch, [&](quint32 uid, QByteArray raw) {
                fetched->append(Fetched{uid, parseMailHeaders(raw), raw});
            });
            batch.clear();
            bytes = 0;
        };
        for (qsizetype i = 0; i < uids.size(); ++i) {
            if (!batch.isEmpty() && (bytes + sizes[i] > batchBytes || batch.size() >= batchCount))
                fetchBatch();
            batch << uids[i];
            bytes += sizes[i];
        }
        if (!batch.isEmpty())
            fetchBatch();
        // every unread message must arrive whole, or none of them runs
        if (fetched->size() != uids.size())
            throw MailFailure{MailFailure::Reason::Incomplete,
                              QStringLiteral("Meiliserver ei saatnud kõiki lugemata kirju tervikuna")};
        std::sort(fetched->begin(), fetched->end(), [](const Fetched& a, const Fetched& b) { return a.uid < b.uid; });
    });
    const std::optional<MailFailure> failed = co_await done;
    if (failed)
        throw *failed;
    m_messages = *fetched;
    m_uidValidity = m_curl->imap.uidValidity();
    co_return int(m_messages.size());
}

const ImapSmtpClient::Fetched* ImapSmtpClient::current() const
{
    return m_selected >= 0 && m_selected < m_messages.size() ? &m_messages[m_selected] : nullptr;
}

QString ImapSmtpClient::subject() const { return current() ? current()->mail.subject : QString(); }

QString ImapSmtpClient::sender() const { return current() ? current()->mail.sender : QString(); }

QCoro::Task<std::optional<QString>> ImapSmtpClient::body()
{
    const Fetched* f = current();
    if (!f)
        co_return std::nullopt;
    // a large HTML body takes milliseconds: off the UI thread, like the rest of the mail work
    const QByteArray raw = f->raw;
    ++m_bodiesDecoded;
    QFuture<std::optional<QString>> decoded = QtConcurrent::run(&m_worker, [raw] { return parseMailBody(raw); });
    co_return co_await decoded;
}

QString ImapSmtpClient::mailboxName() const
{
    return m_account.user + QLatin1Char('@') + m_account.imapHost + QLatin1Char(':') +
           QString::number(m_account.imapPort) + QLatin1Char('/') + m_account.mailbox;
}

QString ImapSmtpClient::mailboxGeneration() const { return QString::number(m_uidValidity); }

QString ImapSmtpClient::messageId() const { return current() ? QString::number(current()->uid) : QString(); }

bool ImapSmtpClient::senderAuthenticated() const
{
    if (m_account.requireAuthenticatedSender != 1)
        return true;
    const Fetched* f = current();
    return f && senderVouched(f->mail.authResults, f->mail.sender, m_account.trustedAuthServId);
}

QCoro::Task<void> ImapSmtpClient::deleteSelected()
{
    const Fetched* f = current();
    if (!f)
        throw MailFailure{MailFailure::Reason::NothingSelected, QStringLiteral("Kustutatavat kirja ei ole valitud")};
    // collected here, removed together in expungeDeleted
    if (!m_toDelete.contains(f->uid))
        m_toDelete << f->uid;
    co_return;
}

QCoro::Task<void> ImapSmtpClient::expungeDeleted()
{
    CurlConnections* c = m_curl.get();
    const QList<quint32> uids = m_toDelete;
    QFuture<std::optional<MailFailure>> done = onWorker([c, uids] { c->imap.deleteMessages(uids); });
    const std::optional<MailFailure> failed = co_await done;
    if (failed)
        throw *failed;
    m_toDelete.clear();
}

QCoro::Task<void> ImapSmtpClient::send(OutgoingMail mail)
{
    CurlConnections* curl = m_curl.get();
    const MailAccount account = m_account;
    const QString password = m_password;
    const Limits limits{m_connectSeconds, m_answerSeconds};
    // Composing a reply that carries a large log takes a while: off the UI thread too. The worker holds
    // the only copy of the body, so it also frees it: 200 MB of a 50 MB log's text took the UI thread
    // 23 ms to give back.
    QFuture<Result> future = QtConcurrent::run(&m_worker, [=, outgoing = std::move(mail)] {
        blockBrokenPipeSignal();
        return runSmtp(curl, account, password, outgoing.recipient, composeMail(outgoing, account.fromAddress), limits);
    });
    const Result r = co_await future;
    if (r.failure)
        throw *r.failure;
}
