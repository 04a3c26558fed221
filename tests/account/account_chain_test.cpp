// The account's whole chain: the controller's operations, the real backend client and the
// real development backend, with the session in the keyring.
#include "account/account.h"
#include "account/apiclient.h"
#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "catalogue/catalogue.h"
#include "computer.h"
#include "devbackend.h"
#include "loopbackhttp.h"
#include "memorysecurestore.h"
#include "platform/platform.h"
#include "runtask.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::Computer;
using velmora::test::DevBackend;
using velmora::test::kEmail;
using velmora::test::signIn;
using velmora::test::LoopbackHttp;
using velmora::test::MemorySecureStore;
using velmora::test::runTask;

namespace {

const QByteArray kAccountLinks = "trojan://secret@203.0.113.9:443#Tokyo\nhy2://secret@203.0.113.10:443#Osaka\n";

// The servers a list holds, by host, in a fixed order.
QStringList hosts(const LocationList &list)
{
    QStringList n;
    for (const LocationPtr &location : list)
        n << location->id;
    n.sort();
    return n;
}
// The built-in server, and with the account's servers before it.
const QStringList kBuiltInHosts{QStringLiteral("198.51.100.2")};
const QStringList kAccountHosts{QStringLiteral("198.51.100.2"), QStringLiteral("203.0.113.10"), QStringLiteral("203.0.113.9")};

QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The ApiError an operation ends with.
ApiError apiFailure(QCoro::Task<> task)
{
    try {
        runTask(std::move(task), 60000);
    } catch (const ApiError &error) {
        return error;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError(-1, QString());
}

// A secure store that refuses to keep the session, as a locked keyring does.
class RefusingStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await m_inner.read(key); }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (key == QLatin1String("token"))
            throw SecureStoreUnavailable(QStringLiteral("The keyring is locked"));
        co_await m_inner.write(key, value);
    }
    QCoro::Task<> remove(QString key) override { co_await m_inner.remove(key); }

private:
    MemorySecureStore m_inner;
};

class AccountChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The one real keyring of this session starts empty.
        auto store = platform::createSecureStore();
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
    }
};

} // namespace

TEST_F(AccountChain, SignInBringsTheServersAndTheNextStartKeepsThemEvenOffline)
{
    DevBackend backend;
    backend.setServers(kEmail, kAccountLinks);
    Computer computer(platform::createSecureStore()); // the real keyring
    AppController &app = computer.start(backend.url());
    EXPECT_FALSE(app.account()->isSignedIn());
    EXPECT_EQ(hosts(app.catalogue()->locations()), kBuiltInHosts);

    signIn(app, backend, QStringLiteral("  User@Example.COM "));
    EXPECT_TRUE(app.account()->isSignedIn());
    EXPECT_EQ(app.account()->email(), kEmail);
    EXPECT_EQ(hosts(app.catalogue()->locations()), kAccountHosts);
    const QString token = computer.secret("token").value_or(QString());
    EXPECT_FALSE(token.isEmpty());
    EXPECT_TRUE(computer.secret("apiConfig").value_or(QString()).contains(QStringLiteral("203.0.113.9")));
    // The settings file holds the address, and no secret.
    const QString prefs = fileText(computer.prefsPath());
    EXPECT_TRUE(prefs.contains(kEmail));
    EXPECT_FALSE(prefs.contains(token));
    EXPECT_FALSE(prefs.contains(QStringLiteral("secret@")));

    // A restart: signed in, the account's servers there before any answer.
    AppController &again = computer.start(backend.url());
    EXPECT_TRUE(again.account()->isSignedIn());
    EXPECT_EQ(hosts(again.catalogue()->locations()), kAccountHosts);
    runTask(again.account()->loadDevices());
    EXPECT_EQ(again.account()->devices().size(), 1u);
    EXPECT_EQ(again.account()->thisDeviceId(), QString::fromStdString(again.account()->devices()[0]["id"].get<std::string>()));
    EXPECT_EQ(again.account()->devices()[0]["platform"], platform::deviceKind().toStdString());

    // Offline: the refresh fails and the servers stay.
    backend.stop();
    AppController &offline = computer.start(backend.url());
    runTask(offline.account()->refreshAccount(), 30000);
    EXPECT_TRUE(offline.account()->isSignedIn());
    EXPECT_EQ(hosts(offline.catalogue()->locations()), kAccountHosts);

    // A stored session without a configured backend is no sign-in, and nothing is asked.
    AppController &unconfigured = computer.start(QString());
    EXPECT_FALSE(unconfigured.account()->isSignedIn());
}

TEST_F(AccountChain, AThirdComputerMeetsTheLimitAndARemovalLetsItIn)
{
    DevBackend backend({QStringLiteral("--max-devices"), QStringLiteral("2")});
    backend.setServers(kEmail, kAccountLinks);
    Computer first, second, third;
    AppController &a = first.start(backend.url());
    AppController &b = second.start(backend.url());
    AppController &c = third.start(backend.url());
    signIn(a, backend);
    signIn(b, backend);
    // Both locked: the backend may not replace either.
    runTask(a.account()->loadDevices());
    for (const Json &device : a.account()->devices())
        runTask(a.account()->setDeviceLocked(QString::fromStdString(device["id"].get<std::string>()), true));
    runTask(a.account()->loadDevices());
    for (const Json &device : a.account()->devices())
        EXPECT_EQ(device["locked"], true);

    runTask(c.account()->requestCode(kEmail));
    const ApiError refused = apiFailure(c.account()->completeSignIn(backend.codeFor(kEmail)));
    EXPECT_EQ(refused.code(), QStringLiteral("device_limit"));
    EXPECT_TRUE(c.account()->deviceLimitPending());
    EXPECT_TRUE(c.account()->isSignedIn()); // with the limit token, not a session
    EXPECT_EQ(c.account()->devices().size(), 2u);
    EXPECT_EQ(c.account()->deviceLimit(), 2);
    EXPECT_FALSE(third.secret("token").has_value());
    EXPECT_EQ(hosts(c.catalogue()->locations()), kBuiltInHosts);

    // The limit token lists the devices and removes one; the sign-in then completes.
    runTask(c.account()->loadDevices());
    EXPECT_EQ(c.account()->devices().size(), 2u);
    const QString secondId = [&] {
        runTask(b.account()->loadDevices());
        return b.account()->thisDeviceId().value_or(QString());
    }();
    ASSERT_FALSE(secondId.isEmpty());
    runTask(c.account()->removeDevice(secondId), 30000);
    EXPECT_FALSE(c.account()->deviceLimitPending());
    EXPECT_TRUE(c.account()->isSignedIn());
    EXPECT_TRUE(third.secret("token").has_value());
    EXPECT_EQ(hosts(c.catalogue()->locations()), kAccountHosts);

    // The removed computer learns it at its next refresh: signed out here, without a logout.
    runTask(b.account()->refreshAccount(), 30000);
    EXPECT_FALSE(b.account()->isSignedIn());
    EXPECT_FALSE(second.secret("token").has_value());
    EXPECT_FALSE(second.secret("apiConfig").has_value());
    EXPECT_EQ(hosts(b.catalogue()->locations()), kBuiltInHosts);
    EXPECT_EQ(b.account()->email(), kEmail);
}

TEST_F(AccountChain, CancellingAtTheLimitSignsOutAndRemovingThisComputerEndsItsSession)
{
    DevBackend backend({QStringLiteral("--max-devices"), QStringLiteral("1")});
    Computer first, second;
    AppController &a = first.start(backend.url());
    AppController &b = second.start(backend.url());
    signIn(a, backend);
    runTask(a.account()->loadDevices());
    const QString aId = a.account()->thisDeviceId().value_or(QString());
    runTask(a.account()->setDeviceLocked(aId, true));

    runTask(b.account()->requestCode(kEmail));
    apiFailure(b.account()->completeSignIn(backend.codeFor(kEmail)));
    ASSERT_TRUE(b.account()->deviceLimitPending());
    b.account()->cancelDeviceLimit();
    EXPECT_FALSE(b.account()->deviceLimitPending());
    EXPECT_FALSE(b.account()->isSignedIn());

    // Removing this computer from its own list ends the session here, without a logout.
    runTask(a.account()->removeDevice(aId), 30000);
    EXPECT_FALSE(a.account()->isSignedIn());
    EXPECT_FALSE(first.secret("token").has_value());
    EXPECT_TRUE(a.account()->devices().empty());
}

TEST_F(AccountChain, SigningOutWithTheBackendDownStillEndsTheSessionHere)
{
    DevBackend backend;
    backend.setServers(kEmail, kAccountLinks);
    Computer computer;
    AppController &app = computer.start(backend.url());
    signIn(app, backend);
    ASSERT_TRUE(app.account()->isSignedIn());
    backend.stop();
    runTask(app.account()->signOut(), 30000);
    EXPECT_FALSE(app.account()->isSignedIn());
    EXPECT_FALSE(computer.secret("token").has_value());
    EXPECT_FALSE(computer.secret("apiConfig").has_value());
    EXPECT_EQ(hosts(app.catalogue()->locations()), kBuiltInHosts);
    EXPECT_EQ(app.account()->email(), kEmail);
}

TEST_F(AccountChain, WrongCodesAndRefusedAddressesReachTheCallerAndStoreNothing)
{
    DevBackend backend;
    Computer computer;
    AppController &app = computer.start(backend.url());
    EXPECT_EQ(apiFailure(app.account()->requestCode(QStringLiteral("no-at-sign"))).code(), QStringLiteral("invalid_email"));
    runTask(app.account()->requestCode(kEmail));
    const QString right = backend.codeFor(kEmail);
    const QString wrong = right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const ApiError error = apiFailure(app.account()->completeSignIn(wrong));
    EXPECT_EQ(error.status(), 401);
    EXPECT_FALSE(error.message().isEmpty());
    EXPECT_FALSE(app.account()->isSignedIn());
    EXPECT_FALSE(computer.secret("token").has_value());
    EXPECT_FALSE(fileText(computer.prefsPath()).contains(QStringLiteral("email")));
}

// A keyring that cannot keep the session: the sign-in fails with a message that says so, and
// nothing of it remains, here or at the backend.
TEST_F(AccountChain, ASessionTheKeyringRefusesIsNoSignIn)
{
    DevBackend backend;
    Computer computer(std::make_shared<RefusingStore>());
    AppController &app = computer.start(backend.url());
    runTask(app.account()->requestCode(kEmail));
    try {
        runTask(app.account()->completeSignIn(backend.codeFor(kEmail)), 30000);
        ADD_FAILURE() << "the sign-in succeeded";
    } catch (const Failure &failure) {
        EXPECT_TRUE(failure.message().contains(QStringLiteral("The keyring is locked"))) << failure.message().toStdString();
    }
    EXPECT_FALSE(app.account()->isSignedIn());
    EXPECT_FALSE(fileText(computer.prefsPath()).contains(QStringLiteral("email")));

    // The backend ended that session too: another computer finds no device of it.
    Computer other;
    AppController &b = other.start(backend.url());
    signIn(b, backend);
    runTask(b.account()->loadDevices());
    EXPECT_EQ(b.account()->devices().size(), 1u);
}

// Behind a captive portal the configuration request gets a sign-in page with status 200: the
// account's servers and the stored configuration stay.
TEST_F(AccountChain, APortalPageInsteadOfTheConfigurationChangesNothing)
{
    DevBackend backend;
    backend.setServers(kEmail, kAccountLinks);
    Computer computer;
    AppController &app = computer.start(backend.url());
    signIn(app, backend);
    const auto storedConfig = computer.secret("apiConfig");
    ASSERT_TRUE(storedConfig.has_value());

    // ... and so do servers of the wrong shape in a real object.
    for (const QByteArray &page : {QByteArray("<html><body>Hotel Wi-Fi sign-in</body></html>"), QByteArray(""), QByteArray("[]"),
                                   QByteArray(R"({"servers":"all"})"), QByteArray(R"({"servers":[1]})"),
                                   QByteArray(R"({"servers":[{"links":"trojan://x@h:1"}]})"), QByteArray(R"({"servers":[{"links":[5]}]})")}) {
        SCOPED_TRACE(page.toStdString());
        LoopbackHttp portal([&](const auto &) { return LoopbackHttp::Reply{.body = page, .contentType = "text/html"}; });
        AppController &behindPortal = computer.start(portal.url());
        EXPECT_EQ(hosts(behindPortal.catalogue()->locations()), kAccountHosts);
        runTask(behindPortal.account()->refreshAccount(), 30000);
        EXPECT_TRUE(behindPortal.account()->isSignedIn());
        EXPECT_EQ(hosts(behindPortal.catalogue()->locations()), kAccountHosts);
        EXPECT_EQ(computer.secret("apiConfig"), storedConfig);
    }

    // A real answer without servers keeps its meaning: the built-in list again.
    LoopbackHttp empty([](const auto &) { return LoopbackHttp::Reply{.body = R"({"plan":"free"})"}; });
    AppController &emptied = computer.start(empty.url());
    runTask(emptied.account()->refreshAccount(), 30000);
    EXPECT_EQ(hosts(emptied.catalogue()->locations()), kBuiltInHosts);
    EXPECT_EQ(computer.secret("apiConfig"), QStringLiteral(R"({"plan":"free"})"));
}

// HTTPS with the platform's certificate checks: a certificate nobody vouches for is refused;
// once the test trusts it, the same backend signs the user in.
TEST_F(AccountChain, TheBackendOverHttpsIsCheckedLikeAnyOtherSite)
{
    QTemporaryDir tls;
    const QString cert = tls.filePath(QStringLiteral("cert.pem")), key = tls.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

    DevBackend backend({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key});
    ASSERT_TRUE(backend.url().startsWith(QStringLiteral("https://")));
    Computer computer;
    AppController &app = computer.start(backend.url());
    const ApiError untrusted = apiFailure(app.account()->requestCode(kEmail));
    EXPECT_EQ(untrusted.status(), 0);
    EXPECT_TRUE(untrusted.message().startsWith(QStringLiteral("Server unreachable ("))) << untrusted.message().toStdString();

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(cert);
    QSslConfiguration::setDefaultConfiguration(trusting);
    AppController &trusted = computer.start(backend.url());
    signIn(trusted, backend);
    EXPECT_TRUE(trusted.account()->isSignedIn());
    QSslConfiguration::setDefaultConfiguration(before);
}
