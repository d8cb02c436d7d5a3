/*
 * Speaks IMAP through libetpan: open connects, secures and logs in, select picks a folder, and
 * searches, fetches and deletions then run on the session held in m_imap. Requests restart a
 * per-thread timer and count themselves, and their result codes go through check to fail, which
 * throws a MailFailure. fail also sets m_broken, which close reads to decide whether a logout can
 * still be sent. Underneath, a wrapping stream layer turns the end of the connection into an error
 * and can put a deadline on reads and writes. open must come first, as the requests use m_imap
 * without testing it.
 */
#include "ImapConnection.h"

#include "MailClient.h"

#include <libetpan/libetpan.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A capability code without a list ("[CAPABILITY]") leaves the session a record without one, which
// libetpan's own readers dereference.
void dropListlessCapability(mailimap_connection_info* info)
{
    if (info && info->imap_capability && !info->imap_capability->cap_list) {
        // Freed and set to null, not merely emptied: open takes null to mean that the capabilities
        // are still unknown and asks for them.
        mailimap_capability_data_free(info->imap_capability);
        info->imap_capability = nullptr;
    }
}

QString text(const char* s) { return s ? QString::fromUtf8(s).trimmed() : QString(); }

struct SetDeleter {
    void operator()(mailimap_set* s) const { mailimap_set_free(s); }
};
using SetPtr = std::unique_ptr<mailimap_set, SetDeleter>;

// Each UID becomes an entry of its own, so 4, 5 and 9 go out as 4,5,9 and not as a range. IMAP has
// no empty set, so callers return early on an empty list.
SetPtr uidSet(const QList<quint32>& uids)
{
    SetPtr set(mailimap_set_new_empty());
    for (quint32 uid : uids)
        mailimap_set_add_single(set.get(), uid);
    return set;
}

bool isIpAddress(const QString& host)
{
    // setAddress parses the text only and looks no name up, so a host name gives false without any
    // network traffic.
    QHostAddress address;
    return address.setAddress(host);
}

struct TlsSetup {
    QByteArray serverName;
};

void tlsCallback(mailstream_ssl_context* context, void* data)
{
    // data is the TlsSetup on the stack of open, which outlives both the direct TLS handshake and
    // the STARTTLS one.
    auto* setup = static_cast<TlsSetup*>(data);
    // server name indication; an address is never sent as a name
    if (!setup->serverName.isEmpty())
        mailstream_ssl_set_server_name(context, setup->serverName.data());
}

// libetpan has three success codes; the latter two also tell whether the session is already
// authenticated. Comparing with MAILIMAP_NO_ERROR alone would take a good greeting for a failure.
bool succeeded(int code)
{
    return code == MAILIMAP_NO_ERROR || code == MAILIMAP_NO_ERROR_AUTHENTICATED ||
           code == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

// libetpan 1.9.4 reads a literal in a loop that takes a read of 0 bytes (the peer closed the
// connection) for "nothing yet" and spins forever. This layer over the real stream reports the end of
// the connection as an error instead, and also fails every read after its deadline (set for the
// goodbye, so that closing is bounded however slowly a server trickles); the rest passes through.
using SteadyClock = std::chrono::steady_clock;

// Hangs on the wrapping layer's data pointer and owns inner, which eofFree releases. The default
// deadline lies at the end of the clock's range, so nothing is cut off until limitStream sets a
// real one.
struct Guard {
    mailstream_low* inner;
    SteadyClock::time_point deadline = SteadyClock::time_point::max();
};

// Valid only for a layer whose driver is eofDriver: on any other, data belongs to a different
// driver and the cast would read foreign memory. limitStream therefore compares the driver first.
Guard* guardOf(mailstream_low* s) { return static_cast<Guard*>(s->data); }
mailstream_low* inner(mailstream_low* s) { return guardOf(s)->inner; }

ssize_t eofRead(mailstream_low* s, void* buf, size_t count)
{
    // The deadline keeps a new read from starting but does not interrupt one that is already
    // waiting. That one is bounded by the inner layer's own timeout, which is why limitStream sets
    // both.
    if (SteadyClock::now() >= guardOf(s)->deadline)
        return -1;
    mailstream_low* in = inner(s);
    const ssize_t r = in->driver->mailstream_read(in, buf, count);
    // 0 bytes becomes -1, while 512 bytes or an error of the inner layer go through as they are.
    return r == 0 ? -1 : r;
}
ssize_t eofWrite(mailstream_low* s, const void* buf, size_t count)
{
    if (SteadyClock::now() >= guardOf(s)->deadline)
        return -1;
    return inner(s)->driver->mailstream_write(inner(s), buf, count);
}
int eofClose(mailstream_low* s) { return mailstream_low_close(inner(s)); }
int eofFd(mailstream_low* s) { return mailstream_low_get_fd(inner(s)); }
void eofFree(mailstream_low* s)
{
    // The inner layer is reached through the guard, so it has to go before the guard is deleted.
    // The last free releases the wrapping layer itself, which libetpan leaves to the driver.
    mailstream_low_free(inner(s));
    delete guardOf(s);
    free(s);
}
void eofCancel(mailstream_low* s) { mailstream_low_cancel(inner(s)); }
struct mailstream_cancel* eofGetCancel(mailstream_low* s) { return mailstream_low_get_cancel(inner(s)); }
carray* eofChain(mailstream_low* s) { return mailstream_low_get_certificate_chain(inner(s)); }
int eofSetupIdle(mailstream_low* s) { return mailstream_low_setup_idle(inner(s)); }
int eofUnsetupIdle(mailstream_low* s) { return mailstream_low_unsetup_idle(inner(s)); }
int eofInterruptIdle(mailstream_low* s) { return mailstream_low_interrupt_idle(inner(s)); }

// The entries are matched by position to the members of libetpan's struct. Several share one
// signature, such as the three for IDLE, so swapping them would still compile.
mailstream_low_driver eofDriver{eofRead,      eofWrite, eofClose,     eofFd,          eofFree,         eofCancel,
                                eofGetCancel, eofChain, eofSetupIdle, eofUnsetupIdle, eofInterruptIdle};

// False only when memory ran out.
bool guardEndOfStream(mailstream* stream)
{
    if (!stream)
        return false;
    mailstream_low* low = mailstream_get_low(stream);
    if (!low)
        return false;
    // Already wrapped: a second call changes nothing, so the layers never stack up.
    if (low->driver == &eofDriver)
        return true;
    auto* guard = new (std::nothrow) Guard{low};
    // On this and the next failure the stream keeps its old layer and still owns it, so the caller
    // closes the stream as usual.
    if (!guard)
        return false;
    mailstream_low* wrapped = mailstream_low_new(guard, &eofDriver);
    if (!wrapped) {
        delete guard;
        return false;
    }
    // The wrapper has a timeout field of its own, so it takes over the value the inner layer was
    // opened with.
    mailstream_low_set_timeout(wrapped, mailstream_low_get_timeout(low));
    mailstream_set_low(stream, wrapped);
    return true;
}

// Every read and write of the stream ends within seconds from now, and each waits at most that long.
void limitStream(mailstream* stream, int seconds)
{
    mailstream_low* low = stream ? mailstream_get_low(stream) : nullptr;
    if (!low)
        return;
    mailstream_low_set_timeout(low, time_t(seconds));
    if (low->driver == &eofDriver) {
        guardOf(low)->deadline = SteadyClock::now() + std::chrono::seconds(seconds);
        // eofRead and eofWrite call the inner driver with the inner layer, whose timeout is the
        // one that governs the waiting; changing only the wrapper's would leave the old, longer
        // wait in force.
        mailstream_low_set_timeout(inner(low), time_t(seconds));
    }
}

// A TCP connection of our own instead of libetpan's, so that the stream is guarded before the greeting
// is read. Gives -1 and says whether the limit ran out.
int tcpConnect(QString host, quint16 port, int seconds, bool& timedOut)
{
    timedOut = false;
    // Brackets around an IPv6 address belong to the host:port notation and getaddrinfo does not
    // accept them: "[::1]" becomes "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    // One deadline for all addresses together, counted from the end of the name lookup. With 20
    // seconds and a first address that stays silent, the later ones get no waiting time of their
    // own.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait happens in
        // poll, where it can be limited. SOCK_CLOEXEC keeps the socket out of started child
        // processes.
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0)
            continue;
        bool connected = ::connect(s, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int r = 0;
            do {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
                // Worked out anew after every interruption by a signal, so that signals cannot
                // stretch the wait. A negative value would make poll wait without end, hence the
                // floor of 0.
                r = ::poll(&p, 1, int(std::max<qint64>(0, left.count())));
            } while (r < 0 && errno == EINTR);
            int error = 0;
            socklen_t length = sizeof error;
            // poll also reports a socket as writable when the connection attempt failed; only
            // SO_ERROR of 0 tells that it really stands.
            connected = r == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            // Stays true once any address ran out of time, even if a later one is refused or
            // succeeds. It therefore means something only when no descriptor was returned, which
            // is when open looks at it.
            timedOut = timedOut || r == 0;
        }
        // The caller gets the socket in blocking mode. If it cannot be switched back it is closed
        // like a failed one and the next address is tried.
        if (connected && ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK) == 0)
            fd = s;
        else
            ::close(s);
    }
    freeaddrinfo(found);
    return fd;
}

// Seconds since the current request began, to tell a silent server from a cut connection.
thread_local QElapsedTimer requestTimer;

} // namespace

void blockBrokenPipeSignal()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to the calling thread, and a connection may be closed on another thread
    // than the one that opened it, so both open and close call this. Repeating it does no harm,
    // and the signal stays blocked afterwards.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// The goodbye can hold this up for some seconds on a healthy connection; calling drop first leaves
// it out.
ImapConnection::~ImapConnection() { close(); }

void ImapConnection::fail(int code, const QString& what) const
{
    const QString host = m_account.imapHost;
    // The session's timeout in seconds, or 0 without a session, which switches the time-out test
    // below off.
    const int limit = m_imap ? int(mailimap_get_timeout(m_imap)) : 0;
    // after these the stream is in no known state: no goodbye is said on it
    if (code == MAILIMAP_ERROR_CONNECTION_REFUSED || code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_PARSE ||
        code == MAILIMAP_ERROR_SSL || code == MAILIMAP_ERROR_STARTTLS)
        m_broken = true;
    switch (code) {
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
        // The code is the same for a silent server and a failed connection, so the elapsed time
        // decides. One second of slack allows for rounding: with a limit of 30, a failure after
        // 29000 ms or more counts as timed out.
        if (limit > 0 && requestTimer.isValid() && requestTimer.elapsed() >= (limit - 1) * 1000LL)
            throw MailFailure{MailFailure::Reason::TimedOut,
                              QStringLiteral("Meiliserver %1 ei vastanud õigel ajal").arg(host)};
        throw MailFailure{MailFailure::Reason::Unreachable,
                          QStringLiteral("Meiliserver %1 ei ole kättesaadav").arg(host)};
    case MAILIMAP_ERROR_STREAM:
    case MAILIMAP_ERROR_PARSE:
        if (limit > 0 && requestTimer.isValid() && requestTimer.elapsed() >= (limit - 1) * 1000LL)
            throw MailFailure{MailFailure::Reason::TimedOut,
                              QStringLiteral("Meiliserver %1 ei vastanud õigel ajal").arg(host)};
        throw MailFailure{MailFailure::Reason::ConnectionLost,
                          QStringLiteral("Ühendus meiliserveriga %1 katkes").arg(host)};
    case MAILIMAP_ERROR_SSL:
        throw MailFailure{MailFailure::Reason::Tls,
                          QStringLiteral("Turvalist ühendust meiliserveriga %1 ei õnnestunud luua").arg(host)};
    case MAILIMAP_ERROR_STARTTLS:
        throw MailFailure{MailFailure::Reason::NoEncryption,
                          QStringLiteral("Meiliserver %1 ei paku krüpteeritud ühendust").arg(host)};
    case MAILIMAP_ERROR_LOGIN:
        throw MailFailure{
            MailFailure::Reason::LogonRefused,
            QStringLiteral("Meiliserver %1 keeldus sisselogimisest: vale kasutajanimi või parool").arg(host)};
    default:
        break;
    }
    // Reached by answers that refuse a request and by lack of memory. m_broken stays as it was, so
    // close may still log out. The server's own words are preferred; without them the message
    // shows the number of the code.
    const QString answer = m_imap ? text(m_imap->imap_response) : QString();
    throw MailFailure{MailFailure::Reason::Server,
                      QStringLiteral("Meiliserveri %1 viga (%2): %3")
                          .arg(host, what, answer.isEmpty() ? QString::number(code) : answer)};
}

// Returns only on success, so the code after a call may rely on the request having worked.
void ImapConnection::check(int code, const QString& what) const
{
    if (!succeeded(code))
        fail(code, what);
}

// Rebuilds the peer's chain from the DER copies libetpan hands out and has OpenSSL check it
// against the chosen roots, the server purpose and the host. Each obstacle on the way, from an
// empty chain to a CA file that cannot be loaded, throws the same CertificateUntrusted, so no path
// goes on unverified.
void ImapConnection::verifyPeer() const
{
    const QString host = m_account.imapHost;
    const MailFailure untrusted{MailFailure::Reason::CertificateUntrusted,
                                QStringLiteral("Meiliserveri %1 sertifikaati ei usaldata").arg(host)};
    carray* chain = m_imap->imap_stream ? mailstream_get_certificate_chain(m_imap->imap_stream) : nullptr;
    if (!chain || carray_count(chain) == 0) {
        if (chain)
            mailstream_certificate_chain_free(chain);
        throw untrusted;
    }
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> certs(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
    for (unsigned i = 0; i < carray_count(chain); ++i) {
        auto* der = static_cast<MMAPString*>(carray_get(chain, i));
        if (!der || !der->str)
            continue;
        // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy and
        // der->str keeps pointing at the start.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der->str);
        if (X509* cert = d2i_X509(nullptr, &p, long(der->len)))
            sk_X509_push(certs.get(), cert);
    }
    mailstream_certificate_chain_free(chain);
    // The copies no longer depend on the libetpan chain, which is already freed. None may be left
    // when no entry could be parsed.
    if (sk_X509_num(certs.get()) == 0)
        throw untrusted;

    std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
    // A configured CA file replaces the system's roots rather than adding to them: a server signed
    // by a public authority then passes only if that file holds its root.
    const bool loaded = m_account.caFile.isEmpty()
                            ? X509_STORE_set_default_paths(store.get()) == 1
                            : X509_STORE_load_file(store.get(), m_account.caFile.toLocal8Bit().constData()) == 1;
    if (!loaded)
        throw untrusted;
    // Declared after the store and the certificates and so destroyed before them, as it refers to
    // both.
    std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    // The first certificate is the one being checked. The whole list is passed as untrusted
    // helpers for building the path, so a root sent by the server does not become trusted by that.
    if (X509_STORE_CTX_init(context.get(), store.get(), sk_X509_value(certs.get(), 0), certs.get()) != 1)
        throw untrusted;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    // An address is compared with the certificate's IP entries and a name with its DNS names. The
    // length 0 lets OpenSSL measure the name itself.
    const bool named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1
                                         : X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1;
    // The host, address and purpose set above are tested inside X509_verify_cert, so they must be
    // set before it runs.
    if (!named || X509_verify_cert(context.get()) != 1)
        throw untrusted;
}

void ImapConnection::open(const MailAccount& account, const QString& password, Limits limits)
{
    // Ends any earlier session, also one left behind by a failed attempt: when open throws, m_imap
    // stays allocated and isOpen stays true until close, drop, the next open or the destructor.
    close();
    m_account = account;
    m_requests = 0;
    m_uidValidity = 0;
    // Decided from the settings alone, before a socket exists, so a forbidden account causes no
    // traffic.
    if (account.imapSecurity == MailAccount::Plain && !isLoopbackHost(account.imapHost))
        throw MailFailure{MailFailure::Reason::PlainNotAllowed,
                          QStringLiteral("Krüpteerimata ühendus meiliserveriga %1 ei ole lubatud: "
                                         "ilma TLS-ita võib ühenduda ainult selle arvutiga")
                              .arg(account.imapHost)};
    blockBrokenPipeSignal();
    m_imap = mailimap_new(0, nullptr);
    if (!m_imap)
        throw MailFailure{MailFailure::Reason::OutOfMemory, QStringLiteral("Meiliühenduse jaoks ei jätkunud mälu")};
    const int answerSeconds = std::max(1, limits.answerSeconds);
    mailimap_set_timeout(m_imap, time_t(answerSeconds)); // STARTTLS's new stream takes it from here

    const QByteArray host = account.imapHost.toUtf8();
    TlsSetup setup{isIpAddress(account.imapHost) ? QByteArray() : host};
    requestTimer.start();
    // Connecting counts as a request too. After a successful open requests() is 2 for connecting
    // and logging in; STARTTLS and a separate CAPABILITY each add one, up to 4.
    ++m_requests;
    bool timedOut = false;
    const int fd =
        tcpConnect(account.imapHost, quint16(account.imapPort), std::max(1, limits.connectSeconds), timedOut);
    if (fd < 0) {
        m_broken = true;
        if (timedOut)
            throw MailFailure{MailFailure::Reason::TimedOut,
                              QStringLiteral("Meiliserver %1 ei vastanud õigel ajal").arg(account.imapHost)};
        fail(MAILIMAP_ERROR_CONNECTION_REFUSED, QStringLiteral("ühendus"));
    }
    mailstream* stream = account.imapSecurity == MailAccount::Tls
                             ? mailstream_ssl_open_with_callback_timeout(fd, time_t(answerSeconds), tlsCallback, &setup)
                             : mailstream_socket_open_timeout(fd, time_t(answerSeconds));
    if (!stream) {
        ::close(fd);
        fail(account.imapSecurity == MailAccount::Tls ? MAILIMAP_ERROR_SSL : MAILIMAP_ERROR_MEMORY,
             QStringLiteral("ühendus"));
    }
    // Must come before mailimap_connect, which already reads the greeting.
    const bool guarded = guardEndOfStream(stream);
    int r = guarded ? mailimap_connect(m_imap, stream) : MAILIMAP_ERROR_MEMORY;
    // Once the session holds the stream, close releases it, even when the greeting failed. Closing
    // it here as well would free it twice.
    if (m_imap->imap_stream != stream)
        mailstream_close(stream); // not taken over by the session
    check(r, QStringLiteral("ühendus"));
    m_greeted = true;
    if (account.imapSecurity == MailAccount::StartTls) {
        requestTimer.start();
        ++m_requests;
        r = mailimap_socket_starttls_with_callback(m_imap, tlsCallback, &setup);
        if (!succeeded(r))
            fail(r == MAILIMAP_ERROR_SSL ? r : MAILIMAP_ERROR_STARTTLS, QStringLiteral("STARTTLS"));
        // STARTTLS puts a new TLS layer under the stream, and that one is not wrapped yet.
        if (!guardEndOfStream(m_imap->imap_stream))
            fail(MAILIMAP_ERROR_MEMORY, QStringLiteral("STARTTLS"));
    }
    if (account.imapSecurity != MailAccount::Plain)
        verifyPeer(); // before anything secret goes over the connection

    requestTimer.start();
    ++m_requests;
    const QByteArray user = account.user.toUtf8();
    const QByteArray secret = password.toUtf8();
    r = mailimap_login(m_imap, user.constData(), secret.constData());
    // Both codes are reported as a refused password instead of a general server error. The stream
    // is still in step afterwards, so m_broken stays false and close says goodbye.
    if (r == MAILIMAP_ERROR_LOGIN || r == MAILIMAP_ERROR_PROTOCOL)
        fail(MAILIMAP_ERROR_LOGIN, QStringLiteral("LOGIN"));
    check(r, QStringLiteral("LOGIN"));
    // Most servers name their capabilities in the login answer; ask only when this one did not. Until
    // an answer names some, an empty list stands for "none", so nothing reads a record without a list.
    mailimap_connection_info* info = m_imap->imap_connection_info;
    dropListlessCapability(info);
    if (info && !info->imap_capability) {
        clist* none = clist_new();
        info->imap_capability = none ? mailimap_capability_data_new(none) : nullptr;
        if (!info->imap_capability) {
            // mailimap_capability_data_new takes the list over only when it succeeds; after a
            // failure it is still ours to free.
            if (none)
                clist_free(none);
            fail(MAILIMAP_ERROR_MEMORY, QStringLiteral("CAPABILITY"));
        }
        requestTimer.start();
        ++m_requests;
        // The answer's capabilities land in the session as any answer's do; mailimap_capability would
        // also copy them, and reads through null when the answer holds a code without a list.
        r = mailimap_custom_command(m_imap, "CAPABILITY");
        // Before check, because check may throw and the record without a list must be gone in that
        // case too.
        dropListlessCapability(info);
        check(r, QStringLiteral("CAPABILITY"));
    }
}

void ImapConnection::select(const QString& mailbox)
{
    requestTimer.start();
    ++m_requests;
    const QByteArray name = mailbox.toUtf8();
    const int r = mailimap_select(m_imap, name.constData());
    // Handled apart from check so that a missing folder gets its own reason. The connection
    // remains usable for another select.
    if (r == MAILIMAP_ERROR_SELECT)
        throw MailFailure{MailFailure::Reason::NoMailbox,
                          QStringLiteral("Meiliserveris %1 ei ole kausta %2").arg(m_account.imapHost, mailbox)};
    check(r, QStringLiteral("SELECT"));
    // UIDs keep their meaning only as long as this value stays the same; 0 means none is known.
    // After a throw above, the value of the previous folder is still there.
    m_uidValidity = m_imap->imap_selection_info ? m_imap->imap_selection_info->sel_uidvalidity : 0;
}

void ImapConnection::close()
{
    if (!m_imap)
        return;
    blockBrokenPipeSignal();
    // A goodbye only on a connection that greeted and is in a known state, and bounded in time.
    if (m_imap->imap_stream && m_greeted && !m_broken) {
        // The session's limit, kept between 1 and 5 seconds: 30 becomes 5, while 3 stays 3.
        limitStream(m_imap->imap_stream, std::clamp(int(mailimap_get_timeout(m_imap)), 1, 5));
        mailimap_logout(m_imap);
    }
    // Looked at again because the logout may already have closed the stream and cleared the
    // pointer. It is set to null below so that mailimap_free does not touch a closed stream.
    if (m_imap->imap_stream) {
        mailstream_close(m_imap->imap_stream);
        m_imap->imap_stream = nullptr;
    }
    mailimap_free(m_imap);
    m_imap = nullptr;
    // Both flags describe one connection; a leftover m_broken would deny the next one its goodbye.
    m_greeted = false;
    m_broken = false;
}

void ImapConnection::drop()
{
    // Marking the stream as broken is what makes close skip the logout, so nothing more is sent or
    // awaited.
    m_broken = true;
    close();
}

// A capability response code without a list, in any answer, leaves libetpan a capability record without
// a list, and its own test reads that as a list.
static bool hasCapability(mailimap* imap, const char* name)
{
    // Without a session the answer is false, so hasIdle and hasUidPlus may be asked before open.
    const mailimap_connection_info* info = imap ? imap->imap_connection_info : nullptr;
    return info && info->imap_capability && info->imap_capability->cap_list &&
           mailimap_has_extension(imap, const_cast<char*>(name));
}

bool ImapConnection::hasIdle() const { return hasCapability(m_imap, "IDLE"); }

bool ImapConnection::hasUidPlus() const { return hasCapability(m_imap, "UIDPLUS"); }

QList<quint32> ImapConnection::searchUnseen()
{
    requestTimer.start();
    ++m_requests;
    mailimap_search_key* key =
        mailimap_search_key_new(MAILIMAP_SEARCH_KEY_UNSEEN, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    clist* result = nullptr;
    // A UID search, so the results are UIDs, which stay valid when other messages are removed,
    // unlike sequence numbers.
    const int r = mailimap_uid_search(m_imap, nullptr, key, &result);
    mailimap_search_key_free(key);
    // an answer without a SEARCH line leaves no list at all
    struct Free {
        // Takes charge of the list before check runs, since check may throw and would otherwise
        // leak it.
        clist* list;
        ~Free()
        {
            if (list)
                mailimap_search_result_free(list);
        }
    } owned{result};
    check(r, QStringLiteral("SEARCH"));
    QList<quint32> uids;
    for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it))
        if (auto* uid = static_cast<uint32_t*>(clist_content(it)))
            uids << *uid;
    // Servers may list matches in any order. UIDs grow as mail arrives in a folder, so ascending
    // means oldest arrival first.
    std::sort(uids.begin(), uids.end());
    return uids;
}

void ImapConnection::uidFetch(const QList<quint32>& uids, mailimap_fetch_att* wanted,
                              const std::function<void(quint32 uid, const mailimap_msg_att_static* att)>& visit)
{
    requestTimer.start();
    ++m_requests;
    SetPtr set = uidSet(uids);
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, wanted);
    clist* result = nullptr;
    const int r = mailimap_uid_fetch(m_imap, set.get(), type, &result);
    // Frees wanted along with the type it was added to, so callers must not free or reuse it.
    mailimap_fetch_type_free(type);
    // an answer without FETCH lines leaves no list at all
    struct Free {
        clist* list;
        ~Free()
        {
            if (list)
                mailimap_fetch_list_free(list);
        }
    } owned{result};
    check(r, QStringLiteral("FETCH"));
    for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it)) {
        auto* att = static_cast<mailimap_msg_att*>(clist_content(it));
        if (!att || !att->att_list)
            continue;
        // 0 is never a valid UID and so stands for an answer that named none.
        quint32 uid = 0;
        QList<const mailimap_msg_att_static*> items;
        // The attributes may come in any order, for example the body before UID 7. They are
        // gathered first and visited once the UID is known. Flags arrive as dynamic items and are
        // passed over.
        for (clistiter* i = clist_begin(att->att_list); i; i = clist_next(i)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(i));
            if (!item || item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || !item->att_data.att_static)
                continue;
            if (item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
                uid = item->att_data.att_static->att_data.att_uid;
            else
                items << item->att_data.att_static;
        }
        // an unsolicited FETCH (flags changed by another client) is not one of ours
        if (uid == 0 || !uids.contains(uid))
            continue;
        // The items point into the result list, which is freed when this method ends, so a visitor
        // has to copy what it wants to keep.
        for (const mailimap_msg_att_static* item : items)
            visit(uid, item);
    }
}

QList<qint64> ImapConnection::sizes(const QList<quint32>& uids)
{
    // Messages the server does not answer for, such as ones already removed, keep the size 0. For
    // UIDs 5 and 9 with an answer of 1200 bytes for 9 only, the result is 0, 1200.
    QList<qint64> out(uids.size(), 0);
    if (uids.isEmpty())
        return out;
    uidFetch(uids, mailimap_fetch_att_new_rfc822_size(), [&](quint32 uid, const mailimap_msg_att_static* att) {
        // indexOf always finds the UID here, because uidFetch passes on only those that were asked
        // for.
        if (att->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE)
            out[uids.indexOf(uid)] = att->att_data.att_rfc822_size;
    });
    return out;
}

void ImapConnection::fetchWhole(const QList<quint32>& uids,
                                const std::function<void(quint32 uid, QByteArray raw)>& take)
{
    if (uids.isEmpty())
        return;
    // A section without a specification means the whole message, headers included. All messages of
    // the call are in memory before the first take, so the number of UIDs per call sets the peak.
    // take follows the order of the server's answers, and a message that is gone gets no call.
    uidFetch(uids, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)),
             [&](quint32 uid, const mailimap_msg_att_static* att) {
                 if (att->att_type != MAILIMAP_MSG_ATT_BODY_SECTION)
                     return;
                 const mailimap_msg_att_body_section* body = att->att_data.att_body_section;
                 if (!body)
                     return;
                 // Copies the bytes, so the array outlives libetpan's list. They are taken by
                 // length and may contain null bytes.
                 take(uid, QByteArray(body->sec_body_part ? body->sec_body_part : "", qsizetype(body->sec_length)));
             });
}

void ImapConnection::deleteMessages(const QList<quint32>& uids)
{
    if (uids.isEmpty())
        return;
    SetPtr set = uidSet(uids);
    mailimap_flag_list* flags = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
    // Without UIDPLUS they stay in the folder until some client expunges it: read, they are not taken for
    // new mail at the next poll. With it they stay unread, so that a cut before the EXPUNGE leaves them
    // to the next poll, which skips their commands and deletes them.
    const bool uidPlus = hasUidPlus();
    if (!uidPlus)
        mailimap_flag_list_add(flags, mailimap_flag_new_seen());
    // The flags are added to those already set, and silent asks the server not to send the new
    // flags back. The store takes over the flag list, and both are freed together.
    mailimap_store_att_flags* store = mailimap_store_att_flags_new_add_flags_silent(flags);
    requestTimer.start();
    ++m_requests;
    const int r = mailimap_uid_store(m_imap, set.get(), store);
    mailimap_store_att_flags_free(store);
    // Throws before the expunge, so nothing is removed when the marking failed.
    check(r, QStringLiteral("STORE"));
    // only these messages: a plain EXPUNGE would also remove other mail marked deleted
    if (uidPlus) {
        // Restarted so that the time spent on STORE is not charged to this request; otherwise a
        // cut connection could be reported as a time-out.
        requestTimer.start();
        ++m_requests;
        check(mailimap_uid_expunge(m_imap, set.get()), QStringLiteral("EXPUNGE"));
    }
}
