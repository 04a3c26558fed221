/*
 * Keeps one secret per key in the desktop's keyring, as coroutines that suspend instead of
 * blocking the event loop. Every operation makes its own job, starts it and resumes on its
 * finished signal, so operations share no state. Failures differ by direction: read turns them
 * into an empty result, while write and remove throw SecureStoreUnavailable with the keyring's
 * reason.
 */
#include "core/failure.h"
#include "platform/platform.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace velmora::platform {

namespace {

const QString kService = QStringLiteral("Velmora");

// The coroutine may be resumed from inside the job's own finished signal, so deletion is left to
// the event loop.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

template <typename JobT> std::unique_ptr<JobT, DeleteLater> makeJob(const QString &key)
{
    std::unique_ptr<JobT, DeleteLater> job(new JobT(kService));
    // A job otherwise deletes itself once finished, but the unique_ptr owns this one.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

QString unavailableMessage(const QKeychain::Job &job)
{
    return QStringLiteral("The system keyring is not available (%1). Start and unlock a Secret Service "
                          "keyring such as GNOME Keyring or KWallet, then try again.")
        .arg(job.errorString());
}

// The Secret Service through qtkeychain. Each call runs one keychain job and awaits it.
class KeychainSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        auto job = makeJob<QKeychain::ReadPasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // A missing entry and a locked keyring give the same answer here.
        if (job->error() != QKeychain::NoError)
            co_return std::nullopt;
        co_return job->textData();
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        auto job = makeJob<QKeychain::WritePasswordJob>(key);
        job->setTextData(value);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError)
            throw SecureStoreUnavailable(unavailableMessage(*job));
    }

    QCoro::Task<> remove(QString key) override
    {
        auto job = makeJob<QKeychain::DeletePasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // An entry that is already gone counts as removed.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw SecureStoreUnavailable(unavailableMessage(*job));
    }
};

} // namespace

std::unique_ptr<SecureStore> createSecureStore() { return std::make_unique<KeychainSecureStore>(); }

} // namespace velmora::platform
