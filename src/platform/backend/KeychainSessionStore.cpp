#include "platform/backend/KeychainSessionStore.h"

#include "platform/backend/BackendError.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace quelton {

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename JobT> using JobPtr = std::unique_ptr<JobT, JobDeleter>;

// Runs `job` and waits for it at most `timeout`. A job that times out is left
// to delete itself whenever the keychain answers.
QCoro::Task<void> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!finished) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        throw BackendError(BackendError::Kind::Keychain,
                           QStringLiteral("The keychain did not answer in time (is it locked?)"));
    }
}

[[noreturn]] void throwKeychainError(const QKeychain::Job *job)
{
    throw BackendError(BackendError::Kind::Keychain,
                       QStringLiteral("Keychain error: %1").arg(job->errorString()));
}

} // namespace

KeychainSessionStore::KeychainSessionStore(QString service, QString key, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_key(std::move(key)), m_timeout(timeout)
{}

QCoro::Task<std::optional<QByteArray>> KeychainSessionStore::load()
{
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(m_key);
    try {
        co_await runJob(job.get(), m_timeout);
    } catch (const BackendError &) {
        job.release(); // deletes itself when the keychain answers
        throw;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwKeychainError(job.get());
    co_return job->binaryData();
}

QCoro::Task<void> KeychainSessionStore::save(QByteArray data)
{
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(m_key);
    job->setBinaryData(data);
    try {
        co_await runJob(job.get(), m_timeout);
    } catch (const BackendError &) {
        job.release(); // deletes itself when the keychain answers
        throw;
    }
    if (job->error() != QKeychain::NoError)
        throwKeychainError(job.get());
}

QCoro::Task<void> KeychainSessionStore::remove()
{
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(m_key);
    try {
        co_await runJob(job.get(), m_timeout);
    } catch (const BackendError &) {
        job.release(); // deletes itself when the keychain answers
        throw;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwKeychainError(job.get());
}

} // namespace quelton
