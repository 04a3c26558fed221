#include "failure.h"
#include "platform.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFuture>
#include <QLibrary>
#include <QPromise>
#include <qt6keychain/keychain.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::platform {

namespace {

const QString kService = QStringLiteral("Velmora");

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

template <typename JobT> std::unique_ptr<JobT, DeleteLater> makeJob(const QString &key)
{
    std::unique_ptr<JobT, DeleteLater> job(new JobT(kService));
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

// What a direct read of the Secret Service found for one key.
struct DirectRead {
    enum Outcome { Found, Absent, Unknown } outcome = Unknown; // Unknown: ask qtkeychain
    QString value;
};

// Reads values as qtkeychain stored them (libsecret, schema "org.qt.keychain", attributes
// "user" = key, "server" = service, "type" = "plaintext" or "base64"), straight from the
// Secret Service over D-Bus with blocking calls, on a thread of its own: a read asked for
// while the GUI thread is busy (the start compiles the window's QML meanwhile) is ready
// when that thread comes back. Reads asked for together share one session and one
// GetSecrets call. Whatever is not plainly there or plainly absent (no service, a locked
// item, an unexpected reply) is Unknown, and the caller asks qtkeychain instead.
class SecretServiceBatch {
public:
    // Adds `key` to this batch unless its thread has already taken its keys.
    std::optional<QFuture<DirectRead>> add(const QString &key)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return std::nullopt;
        m_requests.push_back({key, std::make_shared<QPromise<DirectRead>>()});
        m_requests.back().promise->start();
        return m_requests.back().promise->future();
    }

    static void run(std::shared_ptr<SecretServiceBatch> batch)
    {
        std::thread([batch] { batch->work(); }).detach();
    }

private:
    struct Request {
        QString key;
        std::shared_ptr<QPromise<DirectRead>> promise;
    };

    static QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        message.setArguments(args);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    }

    void work()
    {
        // qtkeychain writes through libsecret when it loads; without it the values live
        // elsewhere, and only qtkeychain knows where.
        const bool libsecret = QLibrary(QStringLiteral("secret-1"), 0).load();
        static std::once_flag registered;
        std::call_once(registered, [] { qDBusRegisterMetaType<QMap<QString, QString>>(); });
        const QString service = QStringLiteral("/org/freedesktop/secrets");
        const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
        QDBusObjectPath session;
        if (libsecret && QDBusConnection::sessionBus().isConnected()) {
            const QDBusMessage opened = call(service, serviceInterface, QStringLiteral("OpenSession"),
                                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
            if (opened.type() == QDBusMessage::ReplyMessage && opened.arguments().size() == 2)
                session = opened.arguments().at(1).value<QDBusObjectPath>();
        }
        for (;;) {
            std::vector<Request> requests;
            {
                std::lock_guard lock(m_mutex);
                requests.swap(m_requests);
                if (requests.empty()) {
                    m_closed = true;
                    break;
                }
            }
            // Nothing touches the batch after the last answer: the process may end then.
            readAll(session, requests);
        }
        // (The session, plain and holding nothing, ends with the connection.)
    }

    static void readAll(const QDBusObjectPath &session, std::vector<Request> &requests)
    {
        std::vector<DirectRead> results(requests.size());
        QList<QDBusObjectPath> items;
        std::vector<int> itemOf(requests.size(), -1);
        if (!session.path().isEmpty()) {
            for (size_t i = 0; i < requests.size(); ++i) {
                QMap<QString, QString> attributes{{QStringLiteral("user"), requests[i].key},
                                                  {QStringLiteral("server"), kService},
                                                  {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
                const QDBusMessage found = call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                                QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
                if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
                    continue;
                const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
                const auto locked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1));
                if (unlocked.isEmpty() && locked.isEmpty()) {
                    results[i].outcome = DirectRead::Absent;
                } else if (unlocked.size() == 1 && locked.isEmpty()) {
                    itemOf[i] = int(items.size());
                    items.append(unlocked.first());
                }
            }
        }
        if (!items.isEmpty()) {
            const QDBusMessage secrets = call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                              QStringLiteral("GetSecrets"),
                                              {QVariant::fromValue(items), QVariant::fromValue(session)});
            QMap<QString, QByteArray> values; // item path → stored bytes
            if (secrets.type() == QDBusMessage::ReplyMessage && secrets.arguments().size() == 1) {
                const QDBusArgument map = secrets.arguments().at(0).value<QDBusArgument>();
                map.beginMap();
                while (!map.atEnd()) {
                    QDBusObjectPath item;
                    QDBusObjectPath secretSession;
                    QByteArray parameters, value;
                    QString contentType;
                    map.beginMapEntry();
                    map >> item;
                    map.beginStructure();
                    map >> secretSession >> parameters >> value >> contentType;
                    map.endStructure();
                    map.endMapEntry();
                    values.insert(item.path(), value);
                }
                map.endMap();
            }
            for (size_t i = 0; i < requests.size(); ++i) {
                if (itemOf[i] < 0)
                    continue;
                const QString path = items.at(itemOf[i]).path();
                const auto value = values.constFind(path);
                if (value == values.cend())
                    continue;
                const QDBusMessage type = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                               {QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
                if (type.type() != QDBusMessage::ReplyMessage || type.arguments().size() != 1)
                    continue;
                const auto attributes = qdbus_cast<QMap<QString, QString>>(
                    type.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>());
                const QString kind = attributes.value(QStringLiteral("type"));
                if (kind == u"plaintext")
                    results[i] = {DirectRead::Found, QString::fromUtf8(*value)};
                else if (kind == u"base64")
                    results[i] = {DirectRead::Found, QString::fromUtf8(QByteArray::fromBase64(*value))};
            }
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            requests[i].promise->addResult(results[i]);
            requests[i].promise->finish();
        }
    }

    std::mutex m_mutex;
    std::vector<Request> m_requests;
    bool m_closed = false;
};

// The Secret Service through qtkeychain. Each write and removal runs one keychain job and
// awaits it; reads go straight to the Secret Service (above) unless a write or removal is
// under way, so that a read never overtakes one asked for before it.
class KeychainSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (m_changesUnderWay == 0) {
            std::optional<QFuture<DirectRead>> pending = m_batch ? m_batch->add(key) : std::nullopt;
            if (!pending) {
                m_batch = std::make_shared<SecretServiceBatch>();
                pending = m_batch->add(key);
                SecretServiceBatch::run(m_batch);
            }
            const DirectRead direct = co_await *pending;
            if (direct.outcome == DirectRead::Found)
                co_return direct.value;
            if (direct.outcome == DirectRead::Absent)
                co_return std::nullopt;
        }
        auto job = makeJob<QKeychain::ReadPasswordJob>(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError)
            co_return std::nullopt;
        co_return job->textData();
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        auto job = makeJob<QKeychain::WritePasswordJob>(key);
        job->setTextData(value);
        const ChangeUnderWay change(m_changesUnderWay);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError)
            throw SecureStoreUnavailable(unavailableMessage(*job));
    }

    QCoro::Task<> remove(QString key) override
    {
        auto job = makeJob<QKeychain::DeletePasswordJob>(key);
        const ChangeUnderWay change(m_changesUnderWay);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            throw SecureStoreUnavailable(unavailableMessage(*job));
    }

private:
    struct ChangeUnderWay {
        explicit ChangeUnderWay(int &count) : count(count) { ++count; }
        ~ChangeUnderWay() { --count; }
        ChangeUnderWay(const ChangeUnderWay &) = delete;
        ChangeUnderWay &operator=(const ChangeUnderWay &) = delete;
        int &count;
    };

    std::shared_ptr<SecretServiceBatch> m_batch;
    int m_changesUnderWay = 0;
};

} // namespace

std::unique_ptr<SecureStore> createSecureStore() { return std::make_unique<KeychainSecureStore>(); }

} // namespace velmora::platform
