/*
 * Reads and writes a password per key in the OS keyring through QtKeychain jobs, awaiting each
 * job's finished signal so the calling thread is not blocked; a failed read, like a missing entry,
 * gives nullopt.
 */
#include "KeyringPasswords.h"

#include <memory>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

QCoro::Task<std::optional<QString>> KeyringPasswords::storedPassword(const QString& key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(QStringLiteral("Sorvik"));
    // The unique_ptr owns the job; self-deletion after finished would leave error() and textData()
    // reading a freed object.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<bool> KeyringPasswords::storePassword(const QString& key, const QString& password)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QStringLiteral("Sorvik"));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(password);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job->error() == QKeychain::NoError;
}
