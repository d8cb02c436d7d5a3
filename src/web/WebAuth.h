#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Who may use the web server: the password's hash, the sessions (in memory only, lost at restart), the
// login limit per address and the verified Basic headers. Called from the server's threads at once;
// the password check itself runs outside the lock.
class WebAuth {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr auto IdleExpiry = std::chrono::hours(24 * 30);
    static constexpr int FailuresAllowed = 5;
    static constexpr auto FailureWindow = std::chrono::minutes(1);
    static constexpr auto LockOut = std::chrono::minutes(1);

    explicit WebAuth(Now now = {});

    // A new hash forgets every session and every verified Basic header.
    void setPasswordHash(const QString& hash);
    bool hasPassword() const;

    enum class Result { Accepted, Refused, Limited };
    struct Login {
        Result result = Result::Refused;
        QString session; // for Accepted: 32 hex digits, 128 random bits
    };
    Login login(const QString& address, const QByteArray& password);
    // The value of an Authorization header "Basic …", checked once and then known by its hash.
    Result basic(const QString& address, const QByteArray& header);
    // A known session, not idle too long; using it keeps it.
    bool session(const QString& id);
    void logout(const QString& id);
    bool limited(const QString& address);

private:
    Result check(const QString& address, const QByteArray& password, QString& hashUsed);
    bool limitedLocked(const QString& address, std::chrono::steady_clock::time_point now);
    void failedLocked(const QString& address, std::chrono::steady_clock::time_point now);

    Now m_now;
    mutable std::mutex m_mutex;
    QString m_hash;
    QHash<QString, std::chrono::steady_clock::time_point> m_sessions;
    QSet<QByteArray> m_basicSeen;
    struct Failures {
        QList<std::chrono::steady_clock::time_point> times;
        std::optional<std::chrono::steady_clock::time_point> lockedUntil;
        // guesses being checked now: they count against the limit before their answer is known
        int pending = 0;
    };
    QHash<QString, Failures> m_failures;
    // wrong passwords older than the window no longer count
    static void forgetOld(Failures& f, std::chrono::steady_clock::time_point now);
};
