#include <curl/curl.h>

#include "ImapSmtpClient.h"

#include "MailCredentials.h"
#include "SettingsStore.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <qcoro/qcorofuture.h>

struct CurlConnections {
    CURL* imap = nullptr;
    CURL* smtp = nullptr;
    ~CurlConnections() { close(); }
    void close()
    {
        // cleanup logs out (IMAP LOGOUT, SMTP QUIT) on a live connection
        if (imap)
            curl_easy_cleanup(imap);
        if (smtp)
            curl_easy_cleanup(smtp);
        imap = smtp = nullptr;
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
    QByteArray data;    // what libcurl hands to the write callback
    QByteArray headers; // the protocol lines, where a FETCH literal arrives
    QString failure;    // empty on success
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

QString describe(CURLcode code, const QString& host, const char* detail)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Meiliserverit %1 ei leitud").arg(host);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Meiliserver %1 ei ole kättesaadav").arg(host);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Meiliserver %1 ei vastanud õigel ajal").arg(host);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("Meiliserver %1 keeldus sisselogimisest: vale kasutajanimi või parool").arg(host);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return QStringLiteral("Meiliserveri %1 sertifikaati ei usaldata").arg(host);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Turvalist ühendust meiliserveriga %1 ei õnnestunud luua").arg(host);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("Meiliserver %1 ei paku krüpteeritud ühendust").arg(host);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("Ühendus meiliserveriga %1 katkes").arg(host);
    default:
        return QStringLiteral("Meiliserveri %1 viga: %2")
            .arg(host, detail && *detail ? QString::fromUtf8(detail) : QString::fromUtf8(curl_easy_strerror(code)));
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

QByteArray imapUrl(const MailAccount& a)
{
    const QString scheme = a.imapSecurity == MailAccount::Tls ? QStringLiteral("imaps") : QStringLiteral("imap");
    return (scheme + QStringLiteral("://") + hostPart(a.imapHost) + QLatin1Char(':') + QString::number(a.imapPort) +
            QLatin1Char('/'))
               .toUtf8() +
           QUrl::toPercentEncoding(a.mailbox);
}

QByteArray smtpUrl(const MailAccount& a)
{
    const QString scheme = a.smtpSecurity == MailAccount::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp");
    return (scheme + QStringLiteral("://") + hostPart(a.smtpHost) + QLatin1Char(':') + QString::number(a.smtpPort))
        .toUtf8();
}

// One IMAP request on the poll's connection; the untagged answer lines arrive through both callbacks.
Result runImap(CurlConnections* c, const MailAccount& a, const QString& password, const QString& command, Limits limits)
{
    Result r;
    if (!c->imap) {
        c->imap = curl_easy_init();
        commonOptions(c->imap, a, password, a.imapSecurity, limits);
    }
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray url = imapUrl(a);
    const QByteArray request = command.toUtf8();
    curl_easy_setopt(c->imap, CURLOPT_URL, url.constData());
    curl_easy_setopt(c->imap, CURLOPT_CUSTOMREQUEST, request.constData());
    curl_easy_setopt(c->imap, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c->imap, CURLOPT_WRITEDATA, &r.data);
    curl_easy_setopt(c->imap, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c->imap, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c->imap, CURLOPT_ERRORBUFFER, error);
    r.code = curl_easy_perform(c->imap);
    curl_easy_setopt(c->imap, CURLOPT_ERRORBUFFER, nullptr);
    if (r.code != CURLE_OK)
        r.failure = describe(r.code, a.imapHost, error);
    return r;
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
    curl_easy_setopt(c->smtp, CURLOPT_URL, url.constData());
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c->smtp, CURLOPT_READFUNCTION, uploadChunk);
    curl_easy_setopt(c->smtp, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c->smtp, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c->smtp, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c->smtp, CURLOPT_WRITEDATA, &r.data);
    curl_easy_setopt(c->smtp, CURLOPT_ERRORBUFFER, error);
    r.code = curl_easy_perform(c->smtp);
    curl_easy_setopt(c->smtp, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c->smtp, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(rcpt);
    if (r.code != CURLE_OK)
        r.failure = describe(r.code, a.smtpHost, error);
    return r;
}

// The message literal of "UID FETCH n BODY.PEEK[]": the {N} bytes after the first FETCH line.
QByteArray fetchedLiteral(const QByteArray& response)
{
    static const QRegularExpression fetchLine(QStringLiteral("^\\* \\d+ FETCH \\(.*\\{(\\d+)\\}\\r\\n"),
                                              QRegularExpression::MultilineOption);
    const QString text = QString::fromLatin1(response);
    const QRegularExpressionMatch m = fetchLine.match(text);
    if (!m.hasMatch())
        return {};
    const qsizetype size = m.captured(1).toLongLong();
    const qsizetype start = m.capturedEnd();
    if (start + size > response.size())
        return {};
    return response.mid(start, size);
}

QList<qint64> searchResult(const QByteArray& response)
{
    QList<qint64> uids;
    for (const QByteArray& line : response.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.startsWith("* SEARCH"))
            continue;
        for (const QByteArray& word : l.mid(8).split(' ')) {
            bool ok = false;
            const qint64 uid = word.toLongLong(&ok);
            // libcurl hands the answer to both callbacks, so every line may come twice
            if (ok && uid > 0 && !uids.contains(uid))
                uids << uid;
        }
    }
    return uids;
}

} // namespace

ImapSmtpClient::ImapSmtpClient(SettingsStore& store, MailCredentials& credentials)
    : m_store(store), m_credentials(credentials), m_curl(std::make_unique<CurlConnections>())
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

QCoro::Task<void> ImapSmtpClient::imapCommand(const QString& command, QByteArray* response)
{
    ++m_requests;
    CurlConnections* curl = m_curl.get();
    const MailAccount account = m_account;
    const QString password = m_password;
    // The future is made outside the co_await: g++ 12 destroys temporaries of a co_await expression twice,
    // and the lambda's copies share their text with the originals.
    const Limits limits{m_connectSeconds, m_answerSeconds};
    QFuture<Result> future =
        QtConcurrent::run(&m_worker, [=] { return runImap(curl, account, password, command, limits); });
    const Result r = co_await future;
    if (!r.failure.isEmpty())
        throw MailFailure{r.failure};
    if (response)
        *response = r.headers + r.data;
}

QCoro::Task<void> ImapSmtpClient::signOn()
{
    m_messages.clear();
    m_selected = -1;
    m_requests = 0;
    m_account = MailAccount::load(m_store);
    if (!m_account.complete()) {
        if (!m_credentials.askLogon(m_account, m_password, QStringLiteral("Postikonto andmed on puudu")))
            throw MailFailure{QStringLiteral("Postikonto on seadistamata: sisselogimine katkestati")};
        m_account.save(m_store);
    }
    // The keyring is asked once per poll; a password it already holds is not written back.
    bool inKeyring = false;
    if (m_password.isEmpty()) {
        const QString key = m_account.secretKey();
        const std::optional<QString> stored = co_await m_credentials.storedPassword(key);
        if (stored) {
            m_password = *stored;
            inKeyring = true;
        }
    }
    for (int attempt = 0;; ++attempt) {
        if (m_password.isEmpty() &&
            !m_credentials.askLogon(m_account, m_password, QStringLiteral("Sisesta meilikonto parool")))
            throw MailFailure{QStringLiteral("Sisselogimine katkestati")};
        for (const auto& [host, security] : {std::pair{m_account.imapHost, m_account.imapSecurity},
                                             std::pair{m_account.smtpHost, m_account.smtpSecurity}}) {
            if (security == MailAccount::Plain && !isLoopbackHost(host))
                throw MailFailure{QStringLiteral("Krüpteerimata ühendus meiliserveriga %1 ei ole lubatud: "
                                                 "ilma TLS-ita võib ühenduda ainult selle arvutiga")
                                      .arg(host)};
        }
        QByteArray capabilities;
        std::optional<MailFailure> failed;
        try {
            const QString capability = QStringLiteral("CAPABILITY");
            co_await imapCommand(capability, &capabilities);
        } catch (const MailFailure& failure) {
            failed = failure;
        }
        if (failed) {
            co_await signOff();
            const bool refused = failed->description.contains(QStringLiteral("keeldus sisselogimisest"));
            if (!refused || attempt > 0)
                throw *failed;
            QString password;
            if (!m_credentials.askLogon(m_account, password, failed->description))
                throw *failed;
            m_account.save(m_store);
            m_password = password;
            continue;
        }
        m_uidPlus = capabilities.contains(" UIDPLUS");
        if (attempt > 0 || !inKeyring) {
            const QString key = m_account.secretKey();
            const QString password = m_password;
            co_await m_credentials.storePassword(key, password);
        }
        co_return;
    }
}

QCoro::Task<void> ImapSmtpClient::signOff()
{
    CurlConnections* curl = m_curl.get();
    QFuture<void> closed = QtConcurrent::run(&m_worker, [curl] { curl->close(); });
    co_await closed;
    m_messages.clear();
    m_selected = -1;
}

QCoro::Task<int> ImapSmtpClient::fetchUnread()
{
    QByteArray response;
    const QString search = QStringLiteral("UID SEARCH UNSEEN");
    co_await imapCommand(search, &response);
    // Every local lives at function scope: g++ 12 destroys block-scoped locals of a loop body that spans
    // a co_await twice.
    QList<Fetched> fetched;
    const QList<qint64> uids = searchResult(response);
    QByteArray message;
    QByteArray raw;
    QString fetch;
    Fetched f;
    QFuture<ParsedMail> parsed;
    for (qsizetype i = 0; i < uids.size(); ++i) {
        message.clear();
        // BODY.PEEK leaves \Seen alone: a message becomes seen only once it has been handled
        fetch = QStringLiteral("UID FETCH %1 BODY.PEEK[]").arg(uids[i]);
        co_await imapCommand(fetch, &message);
        raw = fetchedLiteral(message);
        if (raw.isEmpty())
            throw MailFailure{QStringLiteral("Meiliserver ei saatnud kirja %1 tervikuna").arg(uids[i])};
        f.uid = uids[i];
        parsed = QtConcurrent::run(&m_worker, [raw] { return parseMail(raw); });
        f.mail = co_await parsed;
        fetched.append(f);
    }
    m_messages = fetched;
    m_selected = -1;
    co_return int(m_messages.size());
}

const ImapSmtpClient::Fetched* ImapSmtpClient::current() const
{
    return m_selected >= 0 && m_selected < m_messages.size() ? &m_messages[m_selected] : nullptr;
}

QString ImapSmtpClient::subject() const { return current() ? current()->mail.subject : QString(); }

QString ImapSmtpClient::sender() const { return current() ? current()->mail.sender : QString(); }

QString ImapSmtpClient::body() const { return current() ? current()->mail.body : QString(); }

bool ImapSmtpClient::senderAuthenticated() const
{
    if (m_account.requireAuthenticatedSender != 1)
        return true;
    const Fetched* f = current();
    return f && senderVouched(f->mail.authResults, f->mail.sender, m_account.trustedAuthServId);
}

QCoro::Task<void> ImapSmtpClient::markHandled()
{
    if (const Fetched* f = current()) {
        const QString store = QStringLiteral("UID STORE %1 +FLAGS.SILENT (\\Seen)").arg(f->uid);
        co_await imapCommand(store);
    }
}

QCoro::Task<void> ImapSmtpClient::deleteSelected()
{
    const Fetched* f = current();
    if (!f)
        throw MailFailure{QStringLiteral("Kustutatavat kirja ei ole valitud")};
    const qint64 uid = f->uid;
    const QString flag = QStringLiteral("UID STORE %1 +FLAGS.SILENT (\\Deleted)").arg(uid);
    co_await imapCommand(flag);
    // only this message: a plain EXPUNGE would also remove other mail marked deleted
    if (m_uidPlus) {
        const QString expunge = QStringLiteral("UID EXPUNGE %1").arg(uid);
        co_await imapCommand(expunge);
    }
}

QCoro::Task<void> ImapSmtpClient::send(const OutgoingMail& mail)
{
    CurlConnections* curl = m_curl.get();
    const MailAccount account = m_account;
    const QString password = m_password;
    const OutgoingMail outgoing = mail;
    const Limits limits{m_connectSeconds, m_answerSeconds};
    // composing a reply that carries a large log takes seconds: off the UI thread too
    QFuture<Result> future = QtConcurrent::run(&m_worker, [=] {
        return runSmtp(curl, account, password, outgoing.recipient, composeMail(outgoing, account.fromAddress), limits);
    });
    const Result r = co_await future;
    if (!r.failure.isEmpty())
        throw MailFailure{r.failure};
}
