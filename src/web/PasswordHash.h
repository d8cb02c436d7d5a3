#pragma once

#include <QByteArray>
#include <QString>

// The web password is stored only as "pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64, a 16-byte
// random salt, a 32-byte PBKDF2-HMAC-SHA256 result).
namespace PasswordHash {
constexpr int Iterations = 120000;

// A new salted hash of password; empty when the system has no random numbers to give.
QString make(const QByteArray& password);
// Whether password is the one stored as hash; a malformed hash matches nothing.
bool matches(const QString& hash, const QByteArray& password);
// Whether text has the stored form (what the shell hands a running program is checked with it).
bool wellFormed(const QString& hash);
// n bytes from OpenSSL's generator; empty when it failed.
QByteArray randomBytes(int n);
} // namespace PasswordHash
