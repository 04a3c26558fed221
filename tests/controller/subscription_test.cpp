// Subscriptions through the controller: fetched from real HTTPS servers on loopback (their
// certificate trusted by this test alone), kept in the real keyring, updated by hand and by
// the clock, and fetched through the tunnel's local proxy when one is up.

#include "catalogue/catalogue.h"
#include "catalogue/subscription.h"
#include "catalogue/subscriptionfetcher.h"
#include "connectproxy.h"
#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "core/failure.h"
#include "core/localports.h"
#include "loopbackhttp.h"
#include "platform/platform.h"
#include "runtask.h"
#include "testcertificate.h"
#include "tunnel/singboxrunner.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::ConnectProxy;
using velmora::test::LoopbackHttp;
using velmora::test::runTask;
using velmora::test::TestCertificate;
using velmora::test::TrustedForThisProcess;

// gtest finds this overload through the argument's namespace, which for QString is the global one,
// so it stays outside the anonymous namespace below. It makes failed comparisons print the text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
using velmora::test::waitUntil;

namespace {

// Links whose names share the part before the hyphen become one location: hk1-hy2 and hk1-trojan
// give hk1, jp1-trojan gives jp1. Three links therefore count as 2 locations.
const QByteArray kLinks = "hy2://pw@203.0.113.1:443#hk1-hy2\ntrojan://pw@203.0.113.1:443#hk1-trojan\n"
                          "trojan://pw@203.0.113.2:443#jp1-trojan\n";
// Upload and download add up to 13207024435 bytes, which divided by 1024³ is 12.3; the total is
// exactly 100 of the same units. kUsageLine is what these figures must read as.
const QByteArray kUsage = "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400";
const QString kUsageLine = QStringLiteral("12.3 GB of 100 GB used · expires 2027-03-01");
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());

// Puts a controller between a loopback HTTPS server and the platform keyring. A test sets answer
// and clock, calls start(), runs catalogue operations, then checks names(), usageLine() and the
// keyring entries. The preferences file and the keyring carry state from one start() to the next.
class SubscriptionTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TestCertificate> certificate;
    std::unique_ptr<TrustedForThisProcess> trusted;
    QTemporaryDir dir;
    std::shared_ptr<SecureStore> store = platform::createSecureStore();
    // The controller reads this through env.now, so assigning it moves time at once, without
    // waiting.
    QDateTime clock = kStart;
    // Stays null except in the proxy test. start() copies it into the environment, so it must be
    // set before that call; attachment is read later, each time the controller asks.
    std::shared_ptr<SingBoxRunner> runner;
    DesktopNet attachment = DesktopNet::Tun;
    std::unique_ptr<AppController> controller;
    QStringList messages;
    // What the subscription server answers; a test changes it between fetches.
    LoopbackHttp::Reply answer{.body = kLinks, .contentType = "text/plain", .headers = {{"Subscription-Userinfo", kUsage}}};
    std::unique_ptr<LoopbackHttp> server;

    static void SetUpTestSuite() { certificate = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { certificate.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(certificate->ok()) << certificate->error().toStdString();
        trusted = std::make_unique<TrustedForThisProcess>(certificate->certificate());
        forgetSecrets();
        // The handler reads answer anew for each request, so a change applies from the next
        // request without restarting the server.
        server = std::make_unique<LoopbackHttp>([this](const LoopbackHttp::Request &) { return answer; },
                                                certificate->serverConfiguration());
    }
    void TearDown() override
    {
        // controller is still null if SetUp failed or the test was skipped before start(), and
        // TearDown runs even then.
        if (controller)
            runTask(controller->connection()->disconnect());
        controller.reset();
        forgetSecrets(); // the other tests of this keyring start without a subscription
    }
    void forgetSecrets()
    {
        for (const char *key : {"token", "imported", "apiConfig", "subscription"})
            runTask(store->remove(QString::fromLatin1(key)));
    }
    QString url() const { return server->url() + QStringLiteral("/api/v1/client/subscribe?token=Secr3t"); }
    // A controller restored from the test's settings and the real keyring, with an empty
    // built-in list; again, it is a restart.
    AppController &start()
    {
        // The old controller is disconnected and destroyed before the new one is built, so the two
        // never work on the same settings and keyring together. References from an earlier start()
        // dangle afterwards, which is why tests go through controller after a restart.
        if (controller)
            runTask(controller->connection()->disconnect());
        controller.reset();
        AppEnvironment env;
        env.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
        env.assetsFolder = dir.path();
        env.secureStore = store;
        env.now = [this] { return clock; };
        env.runner = runner;
        env.chooseDesktopNet = [this] { return attachment; };
        env.setSystemProxy = false;
        controller = std::make_unique<AppController>(std::move(env));
        // Connected before the restore so that messages sent during it are caught too. The list is
        // not cleared by a restart.
        QObject::connect(controller.get(), &AppController::userMessage, [this](const QString &text) { messages << text; });
        // The limit is set on this controller's fetcher, so a restart brings back 3 s after a test
        // has changed it.
        controller->catalogue()->subscriptionFetcher()->setLimits({.timeout = 3s});
        runTask(controller->restore());
        return *controller;
    }
    std::optional<QString> secret(const char *key) const { return runTask(store->read(QString::fromLatin1(key))); }
    std::optional<Subscription> storedSubscription() const
    {
        const auto record = secret("subscription");
        // Empty both without an entry and when the record cannot be read; tests that mean absence
        // ask secret() instead.
        return record ? subscriptionFromRecord(*record) : std::nullopt;
    }
    QStringList names() const
    {
        QStringList n;
        for (const auto &location : controller->catalogue()->locations())
            n << location->name;
        return n;
    }
    // UTC is fixed here so that the expiry day does not depend on the machine's time zone.
    QString usageLine() const { return controller->catalogue()->subscriptionUsageText(QTimeZone::utc()); }
    // The message a failing operation throws.
    template <typename T> static QString failureOf(QCoro::Task<T> task)
    {
        // Success gives a null string, which matches no expected message. Exceptions other than
        // Failure pass through and fail the test.
        try {
            runTask(std::move(task));
        } catch (const Failure &failure) {
            return failure.message();
        }
        return {};
    }
};

TEST_F(SubscriptionTest, AnImportedSubscriptionIsKeptAndComesBackAfterARestart)
{
    const struct {
        const char *form;
        QByteArray body;
    } forms[] = {
        {"links", kLinks},
        {"base64 of links", kLinks.toBase64()},
        {"base64 of links with line breaks", kLinks.toBase64().insert(40, "\r\n").insert(10, "\n")},
    };
    // In the third form the break at 40 goes in before the one at 10, so both offsets count in the
    // unbroken text. The break at 10 splits a group of four base64 characters, so decoding must
    // skip line breaks.
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        forgetSecrets();
        answer.body = form.body;
        AppController &app = start();
        // The blanks around the address must not reach the record: stored->url is compared with
        // the bare url() below.
        EXPECT_EQ(runTask(app.catalogue()->importSubscription(QStringLiteral("  ") + url() + QStringLiteral("\n"))).locations, 2);
        EXPECT_EQ(names(), (QStringList{"hk1", "jp1"}));
        EXPECT_TRUE(app.catalogue()->hasSubscription());
        EXPECT_EQ(usageLine(), kUsageLine);
        // The keyring holds the answer as the imported text, and the address beside it.
        EXPECT_EQ(secret("imported"), QString::fromUtf8(form.body));
        const auto stored = storedSubscription();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->url, url());
        EXPECT_EQ(stored->userinfo, kUsage);
        EXPECT_EQ(stored->updated, kStart);

        start();
        EXPECT_EQ(names(), (QStringList{"hk1", "jp1"}));
        EXPECT_TRUE(controller->catalogue()->hasSubscription());
        EXPECT_EQ(usageLine(), kUsageLine);
    }
}

TEST_F(SubscriptionTest, AFailedRefreshKeepsTheLocationsTheStoredTextAndTheFigures)
{
    AppController &app = start();
    runTask(app.catalogue()->importSubscription(url()));
    // Made without a certificate configuration, so it speaks plain http. It is the target of the
    // redirect case, and its empty request list at the end shows that the redirect was not
    // followed.
    LoopbackHttp clear([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "trojan://pw@203.0.113.9:443#x"}; });
    const struct {
        LoopbackHttp::Reply reply;
        QString says;
    } failures[] = {
        {{.status = 500, .body = "oops"}, QStringLiteral("HTTP 500")},
        {{.body = "<html>Sign in to the hotel network</html>", .contentType = "text/html"},
         QStringLiteral("it lists no servers Velmora can use")},
        {{.body = {}}, QStringLiteral("it lists no servers Velmora can use")},
        {{.kind = LoopbackHttp::Reply::Kind::Silent}, QStringLiteral("no answer within 0.5 s")},
        {{.kind = LoopbackHttp::Reply::Kind::Flood, .floodBytes = 9 * 1024 * 1024}, QStringLiteral("the answer is larger than 8 MiB")},
        {{.status = 302, .body = {}, .headers = {{"Location", clear.url().toUtf8()}}},
         QStringLiteral("redirected to an address that is not https://, which is refused")},
    };
    // Raw texts, so the comparison covers the whole record, including the time of the last update,
    // which the moving clock would change.
    const auto importedBefore = secret("imported");
    const auto recordBefore = secret("subscription");
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.says.toStdString());
        clock = clock.addSecs(3600);
        answer = failure.reply;
        // Short only where the wait is the case: a slow machine must not turn the others into it.
        const bool silent = failure.reply.kind == LoopbackHttp::Reply::Kind::Silent;
        app.catalogue()->subscriptionFetcher()->setLimits({.timeout = silent ? 500ms : 10s});
        EXPECT_EQ(failureOf(app.catalogue()->updateSubscription()), QStringLiteral("Subscription not updated: ") + failure.says);
        EXPECT_EQ(names(), (QStringList{"hk1", "jp1"}));
        EXPECT_EQ(usageLine(), kUsageLine);
        EXPECT_FALSE(app.catalogue()->subscriptionUpdating());
        EXPECT_EQ(secret("imported"), importedBefore);
        EXPECT_EQ(secret("subscription"), recordBefore);
    }
    EXPECT_TRUE(clear.requests().isEmpty());
}

TEST_F(SubscriptionTest, AnUpdateReplacesTheLocationsAndTheirFigures)
{
    AppController &app = start();
    runTask(app.catalogue()->importSubscription(url()));
    clock = kStart.addSecs(600);
    // 5368709120 of 10737418240 bytes are 5 of 10 GB. A missing upload counts as zero, and without
    // expire the line ends after "used".
    answer = LoopbackHttp::Reply{.body = "trojan://pw@203.0.113.7:443#sg1-trojan\n",
                                 .contentType = "text/plain",
                                 .headers = {{"Subscription-Userinfo", "download=5368709120; total=10737418240"}}};
    EXPECT_EQ(runTask(app.catalogue()->updateSubscription()).locations, 1);
    EXPECT_EQ(names(), QStringList{"sg1"});
    EXPECT_EQ(usageLine(), QStringLiteral("5 GB of 10 GB used"));
    EXPECT_EQ(secret("imported"), QStringLiteral("trojan://pw@203.0.113.7:443#sg1-trojan\n"));
    EXPECT_EQ(storedSubscription()->updated, kStart.addSecs(600));

    // Links no configuration can carry are left out and named, as for a paste.
    answer.body = "trojan://pw@203.0.113.7:443#sg1-trojan\nvless://u@203.0.113.9:443?type=kcp#kr1-vless\n";
    // One usable link is enough for the update to succeed; the other is reported in skipped. With
    // none usable, as in the next answer, the update fails and sg1 stays.
    const ImportOutcome outcome = runTask(app.catalogue()->updateSubscription());
    EXPECT_EQ(outcome.locations, 1);
    EXPECT_EQ(outcome.skipped, QStringLiteral("1 link skipped: transport kcp is not supported"));
    answer.body = "vless://u@203.0.113.9:443?type=kcp#kr1-vless\n";
    EXPECT_EQ(failureOf(app.catalogue()->updateSubscription()),
              QStringLiteral("Subscription not updated: it lists no servers Velmora can use: 1 link skipped: transport kcp is not supported"));
    EXPECT_EQ(names(), QStringList{"sg1"});

    // An answer without figures drops the old ones rather than show them as current.
    answer.body = "trojan://pw@203.0.113.7:443#sg1-trojan\n";
    answer.headers.clear();
    runTask(app.catalogue()->updateSubscription());
    EXPECT_EQ(usageLine(), QString());
    EXPECT_TRUE(app.catalogue()->hasSubscription());
}

TEST_F(SubscriptionTest, APasteForgetsTheSubscription)
{
    AppController &app = start();
    runTask(app.catalogue()->importSubscription(url()));
    EXPECT_EQ(runTask(app.catalogue()->importServerText(QStringLiteral("trojan://pw@203.0.113.8:443#de1-trojan"))).locations, 1);
    EXPECT_FALSE(app.catalogue()->hasSubscription());
    EXPECT_EQ(usageLine(), QString());
    EXPECT_FALSE(secret("subscription").has_value());
    EXPECT_EQ(failureOf(app.catalogue()->updateSubscription()), QStringLiteral("Subscription not updated: there is no subscription to update"));
    start();
    EXPECT_FALSE(controller->catalogue()->hasSubscription());
    EXPECT_EQ(names(), QStringList{"de1"});
    // The one request is the import: neither the refused update nor the restart asked the server.
    EXPECT_EQ(server->requests().size(), 1);
}

TEST_F(SubscriptionTest, AnHttpAddressIsRefusedAndNothingIsAsked)
{
    // It would answer with usable links, so an import that got this far would succeed; the refusal
    // has to come before the request that would carry the token.
    LoopbackHttp clear([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = kLinks}; });
    AppController &app = start();
    const QString refused = failureOf(app.catalogue()->importSubscription(clear.url() + QStringLiteral("/sub?token=Secr3t")));
    EXPECT_TRUE(refused.startsWith(u"Subscription not imported: an http:// address would send the subscription's credentials "
                                   u"in the clear"))
        << refused.toStdString();
    EXPECT_TRUE(clear.requests().isEmpty());
    EXPECT_TRUE(app.catalogue()->locations().isEmpty());
    EXPECT_FALSE(secret("imported").has_value());
    EXPECT_FALSE(secret("subscription").has_value());

    // The import dialog's path: a subscription address gives its failure as it is.
    answer = LoopbackHttp::Reply{.status = 404, .body = {}};
    const QString notFound = failureOf(app.catalogue()->importSubscription(url()));
    EXPECT_EQ(notFound, QStringLiteral("Subscription not imported: HTTP 404"));
    EXPECT_FALSE(secret("subscription").has_value());
}

TEST_F(SubscriptionTest, UpdatesByItselfTwelveHoursAfterTheLastUpdateWhileAllowed)
{
    AppController &app = start();
    runTask(app.catalogue()->importSubscription(url()));
    const auto requests = [this] { return server->requests().size(); };

    // 43199 seconds, one short of twelve hours, are not enough; at exactly 43200 the update is
    // due.
    clock = kStart.addSecs(11 * 3600 + 3599);
    EXPECT_FALSE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 1);
    clock = kStart.addSecs(12 * 3600);
    EXPECT_TRUE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(storedSubscription()->updated, clock);

    // A failed automatic update says why once, and is tried again an hour later.
    answer = LoopbackHttp::Reply{.status = 503, .body = {}};
    // Twelve hours after the success at hour 12, so due again. The result is true although the
    // update fails: it tells that one was tried.
    clock = kStart.addSecs(24 * 3600);
    EXPECT_TRUE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Subscription not updated: HTTP 503")});
    // Half an hour after the failure no request goes out, though the last success is over twelve
    // hours old. At hour 25 the pause is over, and the count rises from 3 to 4.
    clock = kStart.addSecs(24 * 3600 + 1800);
    EXPECT_FALSE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 3);
    clock = kStart.addSecs(25 * 3600);
    EXPECT_TRUE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 4);
    EXPECT_EQ(names(), (QStringList{"hk1", "jp1"}));

    // Turned off, it waits for the user; the choice is kept.
    runTask(app.catalogue()->setSubscriptionAutoUpdate(false));
    answer = LoopbackHttp::Reply{.body = kLinks};
    // Long past both the twelve hours and the retry pause, so the switch alone holds the update
    // back.
    clock = kStart.addSecs(48 * 3600);
    EXPECT_FALSE(runTask(app.catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 4);
    start();
    EXPECT_FALSE(controller->catalogue()->subscriptionAutoUpdate());
    EXPECT_FALSE(runTask(controller->catalogue()->updateSubscriptionIfDue()));
    EXPECT_EQ(requests(), 4);
}

TEST_F(SubscriptionTest, AStartUpdatesASubscriptionLeftOlderThanTwelveHours)
{
    runTask(start().catalogue()->importSubscription(url()));
    clock = kStart.addSecs(3 * 3600);
    start().catalogue()->startSubscriptionUpdates();
    // Runs the event loop for 200 ms, giving an unwanted request time to show up; when nothing
    // happens there is no event to wait for.
    QTest::qWait(200);
    EXPECT_EQ(server->requests().size(), 1) << "updated three hours ago: not yet";

    clock = kStart.addSecs(13 * 3600);
    start().catalogue()->startSubscriptionUpdates();
    // The update runs in the background and no task is awaited here, so the stored record is
    // polled. The clock is thirteen hours after the import, as the start at three hours updated
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return storedSubscription()->updated == clock; }));
    EXPECT_EQ(server->requests().size(), 2);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(SubscriptionTest, AnUpdateAnsweredAfterAPasteIsDropped)
{
    AppController &app = start();
    runTask(app.catalogue()->importSubscription(url()));
    answer = LoopbackHttp::Reply{.kind = LoopbackHttp::Reply::Kind::Held};
    // The task starts running here and stays suspended at the held answer. Waiting for heldCount
    // makes sure that the request is out before the paste.
    auto updating = app.catalogue()->updateSubscription();
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }));
    EXPECT_TRUE(app.catalogue()->subscriptionUpdating());
    runTask(app.catalogue()->importServerText(QStringLiteral("trojan://pw@203.0.113.8:443#de1-trojan")));
    // The late answer is a valid list, so the paste in between is the reason it is dropped.
    server->release([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = kLinks}; });
    EXPECT_EQ(failureOf(std::move(updating)), QStringLiteral("Subscription not updated: other servers were imported meanwhile"));
    EXPECT_EQ(names(), QStringList{"de1"});
    EXPECT_EQ(secret("imported"), QStringLiteral("trojan://pw@203.0.113.8:443#de1-trojan"));
    EXPECT_FALSE(secret("subscription").has_value());
    EXPECT_FALSE(app.catalogue()->subscriptionUpdating());
}

// While a local-proxy tunnel is up the fetch goes through its mixed inbound (a stand-in on
// 127.0.0.1:20780 here); a TUN tunnel, or none, leaves it direct.
TEST_F(SubscriptionTest, FetchesThroughTheTunnelsLocalProxyWhenThereIsOne)
{
    ConnectProxy localProxy{quint16(kLocalProxyPort)};
    if (!localProxy.listening())
        GTEST_SKIP() << "127.0.0.1:" << kLocalProxyPort << " is taken on this machine";
    qputenv("FAKE_SINGBOX", "started");
    SingBoxRunner::Setup setup;
    setup.workingFolder = dir.filePath(QStringLiteral("work"));
    setup.executable = qEnvironmentVariable("VELMORA_FAKE_SINGBOX");
    setup.assetsFolder = dir.path();
    setup.startLimit = 1500ms;
    setup.stopLimit = 400ms;
    // Set before start(), which hands it to the controller. Both cases use this runner, so each
    // ends with a disconnect.
    runner = std::make_shared<SingBoxRunner>(setup);
    // Host and port, which is what a CONNECT request names; path and token are not part of it.
    const QByteArray target = QUrl(server->url()).authority().toUtf8();

    const struct {
        DesktopNet attachment;
        bool viaProxy;
    } cases[] = {{DesktopNet::SystemProxy, true}, {DesktopNet::Tun, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(enumName(c.attachment).toStdString());
        forgetSecrets();
        attachment = c.attachment;
        AppController &app = start();
        // The proxy's list grows across the cases, so the checks count from here: importing while
        // disconnected adds 0, updating adds 1 with SystemProxy and 0 with Tun.
        const qsizetype before = localProxy.targets().size();
        runTask(app.catalogue()->importSubscription(url()));
        EXPECT_EQ(localProxy.targets().size(), before) << "disconnected: direct";
        runTask(app.connection()->toggleConnection());
        ASSERT_EQ(app.connection()->status(), VpnStatus::Connected) << app.connection()->statusMessage().toStdString();
        EXPECT_EQ(runTask(app.catalogue()->updateSubscription()).locations, 2);
        EXPECT_EQ(localProxy.targets().size(), before + (c.viaProxy ? 1 : 0));
        if (c.viaProxy) {
            EXPECT_EQ(localProxy.targets().last(), target);
        }
        runTask(app.connection()->disconnect());
    }
}

} // namespace
