#include "IdleWatcher.h"

#include "ImapConnection.h"
#include "MailClient.h"
#include "PasswordStore.h"

#include <libetpan/libetpan.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A dead peer (a router that forgot the connection, a server that lost power) is noticed in minutes,
// not at the next IDLE renewal half an hour later.
void keepAlive(mailimap* imap)
{
    mailstream_low* low = imap && imap->imap_stream ? mailstream_get_low(imap->imap_stream) : nullptr;
    const int fd = low ? mailstream_low_get_fd(low) : -1;
    if (fd < 0)
        return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    int idle = 60, interval = 20, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

bool succeeded(int code)
{
    return code == MAILIMAP_NO_ERROR || code == MAILIMAP_NO_ERROR_AUTHENTICATED ||
           code == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

} // namespace

// The watcher's thread and what it shares with the UI thread. Everything here is read and written
// under the mutex, except the fields the thread alone uses.
struct IdleWatcher::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool retryNow = false;
    bool finished = false;
    mailstream* idling = nullptr; // the stream waiting in IDLE, for an interrupt from the UI thread
    // Posts a report to the watcher; cleared when the watcher lets this worker go.
    std::function<void(State, const std::optional<MailFailure>&, bool, int)> post;
    std::atomic<int> retryCapSeconds{300};
    std::thread thread;

    bool stopped()
    {
        std::lock_guard lock(mutex);
        return stopping;
    }
    void send(State state, const std::optional<MailFailure>& failure = {}, bool mail = false, int retrySeconds = 0)
    {
        std::lock_guard lock(mutex);
        if (post)
            post(state, failure, mail, retrySeconds);
    }
    // False when told to stop meanwhile.
    bool pause(int seconds)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping || retryNow; });
        retryNow = false;
        return !stopping;
    }

    void run(const MailAccount& account, const QString& password, const Timing& timing);
    // Waits in IDLE until told to stop; throws MailFailure when the connection fails.
    void idle(mailimap* imap, const MailAccount& account, const Timing& timing);
};

void IdleWatcher::Worker::run(const MailAccount& account, const QString& password, const Timing& timing)
{
    blockBrokenPipeSignal();

    using Clock = std::chrono::steady_clock;
    int next = timing.firstRetrySeconds;
    bool lost = false;
    while (!stopped()) {
        std::optional<Clock::time_point> idlingSince;
        std::optional<MailFailure> failed;
        send(State::Connecting);
        ImapConnection connection;
        try {
            connection.open(account, password, {timing.connectSeconds, timing.answerSeconds});
            if (!connection.hasIdle()) {
                connection.close();
                send(State::NoIdle);
                break;
            }
            connection.select(account.mailbox);
            mailimap* imap = connection.session();
            keepAlive(imap);
            idlingSince = Clock::now();
            const bool unseen = imap->imap_selection_info && imap->imap_selection_info->sel_first_unseen > 0;
            send(State::Idling, {}, lost || unseen); // what came while we were away is polled now
            idle(imap, account, timing);
            connection.close();
            break;
        } catch (const MailFailure& failure) {
            failed = failure;
        }
        connection.drop(); // after a failure, no goodbye on a connection in an unknown state
        if (failed && failed->reason == MailFailure::Reason::LogonRefused) {
            send(State::Refused, failed);
            break;
        }
        lost = true;
        // Only a connection that held for a while starts the delays afresh: one that a server drops
        // right after login must not bring a reconnect and a poll every few seconds.
        if (idlingSince && Clock::now() - *idlingSince >= std::chrono::minutes(1))
            next = timing.firstRetrySeconds;
        const int cap = std::max(timing.firstRetrySeconds, retryCapSeconds.load());
        const int delay = std::min(next, cap);
        next = std::min(delay * 2, cap);
        send(State::Waiting, failed, false, delay);
        if (!pause(delay))
            break;
    }
    std::lock_guard lock(mutex);
    finished = true;
    wake.notify_all();
}

void IdleWatcher::Worker::idle(mailimap* imap, const MailAccount& account, const Timing& timing)
{
    const MailFailure lostConnection{MailFailure::Reason::ConnectionLost,
                                     QStringLiteral("Ühendus meiliserveriga %1 katkes").arg(account.imapHost)};
    mailstream* stream = imap ? imap->imap_stream : nullptr;
    if (!stream || mailstream_setup_idle(stream) != 0)
        throw lostConnection;
    struct Unsetup {
        mailstream* s;
        ~Unsetup() { mailstream_unsetup_idle(s); }
    } unsetup{stream};
    for (;;) {
        if (imap->imap_selection_info)
            imap->imap_selection_info->sel_has_exists = 0;
        if (!succeeded(mailimap_idle(imap)) || imap->imap_stream != stream)
            throw lostConnection;
        int waited = MAILSTREAM_IDLE_HASDATA;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                waited = MAILSTREAM_IDLE_INTERRUPTED;
            else
                idling = stream;
        }
        // an answer already read along with the continuation is not seen on the socket
        if (waited == MAILSTREAM_IDLE_HASDATA && stream->read_buffer_len == 0)
            waited = mailstream_wait_idle(stream, timing.renewSeconds);
        {
            std::lock_guard lock(mutex);
            idling = nullptr;
        }
        if (waited == MAILSTREAM_IDLE_ERROR || waited == MAILSTREAM_IDLE_CANCELLED)
            throw lostConnection;
        // DONE also reads what the server sent meanwhile; a BYE or a cut connection fails here
        if (!succeeded(mailimap_idle_done(imap)))
            throw lostConnection;
        if (waited == MAILSTREAM_IDLE_INTERRUPTED && stopped())
            return;
        if (imap->imap_selection_info && imap->imap_selection_info->sel_has_exists)
            send(State::Idling, {}, true);
    }
}

IdleWatcher::IdleWatcher(SettingsStore& store, PasswordStore& passwords, QObject* parent)
    : QObject(parent), m_store(store), m_passwords(passwords)
{}

IdleWatcher::~IdleWatcher()
{
    stop();
    reap(true);
}

QCoro::Task<void> IdleWatcher::follow(bool mailControlOn, int retryCapSeconds)
{
    const quint64 call = ++m_calls;
    const MailAccount account = MailAccount::load(m_store);
    if (!mailControlOn || account.idle != 1 || !account.complete()) {
        stop();
        co_return;
    }
    const int cap = std::max(retryCapSeconds, m_timing.firstRetrySeconds);
    if (account == m_account) {
        if (m_worker) {
            m_worker->retryCapSeconds = cap;
            if (m_state == State::Waiting) { // the poll just reached the server: try again now
                std::lock_guard lock(m_worker->mutex);
                m_worker->retryNow = true;
                m_worker->wake.notify_all();
            }
            co_return;
        }
        if (m_state == State::NoIdle)
            co_return;
    }
    const std::optional<QString> stored = co_await m_passwords.storedPassword(account.secretKey());
    if (call != m_calls)
        co_return; // a later call decides
    if (!stored || stored->isEmpty()) {
        stop();
        co_return;
    }
    if (account == m_account && m_state == State::Refused && *stored == m_password)
        co_return; // the same password would only be refused again
    stop();
    start(account, *stored, cap);
}

void IdleWatcher::start(const MailAccount& account, const QString& password, int retryCapSeconds)
{
    m_account = account;
    m_password = password;
    m_lastFailure.reset();
    auto worker = std::make_shared<Worker>();
    worker->retryCapSeconds = retryCapSeconds;
    const quint64 generation = ++m_generation;
    worker->post = [this, generation](State state, const std::optional<MailFailure>& failure, bool mail,
                                      int retrySeconds) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, state, failure, mail, retrySeconds] {
                report(generation, state, failure, mail, retrySeconds);
            },
            Qt::QueuedConnection);
    };
    m_worker = worker;
    setState(State::Connecting);
    const Timing timing = m_timing;
    // the thread holds its worker: at exit one that still waits for a silent server is let go
    worker->thread = std::thread([worker, account, password, timing] { worker->run(account, password, timing); });
}

void IdleWatcher::stop()
{
    ++m_calls; // a follow() still waiting for the keyring must not start a watcher now
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            m_worker->stopping = true;
            m_worker->post = nullptr;
            if (m_worker->idling)
                mailstream_interrupt_idle(m_worker->idling);
        }
        m_worker->wake.notify_all();
        m_retired.push_back(std::move(m_worker));
        m_worker.reset();
    }
    reap(false);
    setState(State::Off);
}

void IdleWatcher::reap(bool wait)
{
    // A worker still connecting or logging in cannot be interrupted and may wait out its time limits
    // (up to 50 s); the program's exit waits for it a moment only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        bool finished = false;
        {
            std::unique_lock lock((*it)->mutex);
            if (wait)
                (*it)->wake.wait_until(lock, deadline, [&] { return (*it)->finished; });
            finished = (*it)->finished;
        }
        if (finished || wait) {
            if ((*it)->thread.joinable()) {
                if (finished)
                    (*it)->thread.join();
                else
                    (*it)->thread.detach();
            }
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

void IdleWatcher::report(quint64 generation, State state, const std::optional<MailFailure>& failure, bool mail,
                         int retrySeconds)
{
    if (generation != m_generation || !m_worker)
        return; // from a watcher already let go
    if (failure)
        m_lastFailure = failure;
    if (state == State::Waiting)
        m_retrySeconds = retrySeconds;
    if (state == State::Idling && m_state != State::Idling) {
        ++m_connections;
        m_lastFailure.reset();
    }
    if (state == State::NoIdle || state == State::Refused) {
        m_retired.push_back(std::move(m_worker));
        m_worker.reset();
        reap(false);
    }
    setState(state);
    if (mail)
        Q_EMIT newMail();
}

void IdleWatcher::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}
