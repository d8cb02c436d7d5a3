/*
 * Makes and checks salted password hashes with OpenSSL's PBKDF2. make() draws a salt, derives the
 * hash and writes both as text with the iteration count; matches() takes such a text apart with
 * split(), derives again with the salt and count found there and compares. A failure shows as an
 * empty value or as false, so callers have to test for it.
 */
#include "PasswordHash.h"

#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>

namespace {

constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
// a stored count beyond this would let a file make every login a long computation
constexpr int MaxIterations = 10'000'000;

struct Parts {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

std::optional<Parts> split(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('$'));
    // No base64 character is a '$', so a whole text gives exactly four parts.
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return std::nullopt;
    bool ok = false;
    Parts p;
    p.iterations = parts[1].toInt(&ok);
    if (!ok || p.iterations < 100000 || p.iterations > MaxIterations)
        return std::nullopt;
    const auto decode = [](const QString& s) {
        return QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto salt = decode(parts[2]);
    const auto hash = decode(parts[3]);
    // A longer salt is accepted, but the hash must be 32 bytes because matches() compares exactly
    // that many.
    if (!salt || !hash || (*salt).size() < SaltBytes || (*hash).size() != HashBytes)
        return std::nullopt;
    p.salt = *salt;
    p.hash = *hash;
    return p;
}

QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QByteArray out(HashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), HashBytes, reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

} // namespace

QByteArray PasswordHash::randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1)
        return {};
    return bytes;
}

QString PasswordHash::make(const QByteArray& password)
{
    const QByteArray salt = randomBytes(SaltBytes);
    if (salt.isEmpty())
        return {};
    const QByteArray hash = derive(password, salt, Iterations);
    if (hash.isEmpty())
        return {};
    // The first arg() fills %1 with 120000; the second fills the two places left, salt before
    // hash.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(Iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool PasswordHash::matches(const QString& text, const QByteArray& password)
{
    const std::optional<Parts> p = split(text);
    if (!p)
        return false;
    const QByteArray hash = derive(password, p->salt, p->iterations);
    // The size is tested first, as derive() returns an empty array on failure; the comparison
    // takes the same time wherever the bytes differ.
    return hash.size() == HashBytes && CRYPTO_memcmp(hash.constData(), p->hash.constData(), HashBytes) == 0;
}

bool PasswordHash::wellFormed(const QString& text) { return split(text).has_value(); }
