/*
 * Decides whether a request may pass, from a password, a session id or a Basic header. login() and
 * basic() both go through check(), which counts wrong guesses per address and runs the slow hash
 * without the lock. Since the password can change in that gap, each of them compares the hash used
 * with m_hash again before it remembers anything. Methods ending in Locked expect the caller to
 * hold m_mutex.
 */
#include "WebAuth.h"

#include "PasswordHash.h"

#include <QCryptographicHash>

// An empty function is replaced here, so m_now can be called without a test. It is called with
// m_mutex held and must not call back into this object.
WebAuth::WebAuth(Now now) : m_now(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

void WebAuth::setPasswordHash(const QString& hash)
{
    const std::lock_guard lock(m_mutex);
    // The same hash again, as on a reload of the settings, must not log everyone out.
    if (hash == m_hash)
        return;
    m_hash = hash;
    m_sessions.clear();
    m_basicSeen.clear();
}

bool WebAuth::hasPassword() const
{
    const std::lock_guard lock(m_mutex);
    return !m_hash.isEmpty();
}

bool WebAuth::limitedLocked(const QString& address, std::chrono::steady_clock::time_point now)
{
    auto it = m_failures.find(address);
    if (it == m_failures.end() || !it->lockedUntil)
        return false;
    if (now < *it->lockedUntil)
        return true;
    it->lockedUntil.reset();
    it->times.clear();
    return false;
}

void WebAuth::forgetOld(Failures& f, std::chrono::steady_clock::time_point now)
{
    while (!f.times.isEmpty() && now - f.times.constFirst() >= FailureWindow)
        f.times.removeFirst();
}

bool WebAuth::limited(const QString& address)
{
    const std::lock_guard lock(m_mutex);
    return limitedLocked(address, m_now());
}

void WebAuth::failedLocked(const QString& address, std::chrono::steady_clock::time_point now)
{
    Failures& f = m_failures[address];
    f.times.append(now);
    forgetOld(f, now);
    // With wrong guesses at 0, 10, 20, 30 and 40 seconds, the fifth locks the address until 100
    // seconds.
    if (f.times.size() >= FailuresAllowed) {
        f.lockedUntil = now + LockOut;
        f.times.clear();
    }
    // addresses that tried once long ago are not kept for ever
    if (m_failures.size() > 10000) {
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            // An entry with a guess under way has to stay, or check() would count pending down to
            // -1 in a new one.
            if (!it->lockedUntil && it->pending == 0 &&
                (it->times.isEmpty() || now - it->times.constLast() >= FailureWindow))
                it = m_failures.erase(it);
            else
                ++it;
        }
    }
}

WebAuth::Result WebAuth::check(const QString& address, const QByteArray& password, QString& hashUsed)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto now = m_now();
        if (limitedLocked(address, now))
            return Result::Limited;
        // many guesses sent at once would otherwise all pass the gate before the first one fails
        Failures& f = m_failures[address];
        forgetOld(f, now);
        // Three recent failures and two guesses under way make five, so a further one is turned
        // away unchecked.
        if (f.times.size() + f.pending >= FailuresAllowed)
            return Result::Limited;
        ++f.pending;
        hashUsed = m_hash;
    }
    // the slow part without the lock, so that other requests go on meanwhile
    const bool good = !hashUsed.isEmpty() && PasswordHash::matches(hashUsed, password);
    const std::lock_guard lock(m_mutex);
    --m_failures[address].pending;
    // A password that was right for a hash replaced meanwhile is refused and counted like a wrong
    // one.
    if (!good || hashUsed != m_hash) {
        failedLocked(address, m_now());
        return Result::Refused;
    }
    return Result::Accepted;
}

WebAuth::Login WebAuth::login(const QString& address, const QByteArray& password)
{
    QString hashUsed;
    const Result result = check(address, password, hashUsed);
    if (result != Result::Accepted)
        return {result, {}};
    const QByteArray id = PasswordHash::randomBytes(16);
    if (id.size() != 16)
        return {Result::Refused, {}};
    const std::lock_guard lock(m_mutex);
    // A session put in after the password changed would escape the clearing in setPasswordHash().
    if (hashUsed != m_hash)
        return {Result::Refused, {}};
    const QString session = QString::fromLatin1(id.toHex());
    m_sessions.insert(session, m_now());
    return {Result::Accepted, session};
}

WebAuth::Result WebAuth::basic(const QString& address, const QByteArray& header)
{
    // Kept as a hash so that m_basicSeen holds no readable password.
    const QByteArray key = QCryptographicHash::hash(header, QCryptographicHash::Sha256);
    {
        const std::lock_guard lock(m_mutex);
        if (m_basicSeen.contains(key))
            return Result::Accepted;
    }
    QByteArray password;
    if (header.startsWith("Basic ")) {
        const auto decoded =
            QByteArray::fromBase64Encoding(header.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            // The first colon splits, so "user:a:b" gives the password "a:b"; the name is ignored.
            const qsizetype colon = (*decoded).indexOf(':');
            if (colon >= 0)
                password = (*decoded).mid(colon + 1);
        }
    }
    QString hashUsed;
    const Result result = check(address, password, hashUsed);
    if (result != Result::Accepted)
        return result;
    const std::lock_guard lock(m_mutex);
    if (hashUsed != m_hash)
        return Result::Refused;
    // a bounded set: a script's header is one entry, and a new password empties it
    if (m_basicSeen.size() > 1000)
        m_basicSeen.clear();
    m_basicSeen.insert(key);
    return Result::Accepted;
}

bool WebAuth::session(const QString& id)
{
    const std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    const auto now = m_now();
    // No timer clears idle sessions: one is removed when its id comes in again too late.
    if (now - *it >= IdleExpiry) {
        m_sessions.erase(it);
        return false;
    }
    *it = now;
    return true;
}

void WebAuth::logout(const QString& id)
{
    const std::lock_guard lock(m_mutex);
    m_sessions.remove(id);
}
