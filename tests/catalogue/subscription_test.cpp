// Subscriptions: the address, the stored record, the usage line, and the fetch against real
// HTTPS servers on loopback with a certificate this test makes and trusts.

#include "catalogue/subscription.h"
#include "catalogue/subscriptionfetcher.h"
#include "connectproxy.h"
#include "core/failure.h"
#include "loopbackhttp.h"
#include "runtask.h"
#include "testcertificate.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::ConnectProxy;
using velmora::test::LoopbackHttp;
using velmora::test::runTask;
using velmora::test::TestCertificate;
using velmora::test::TrustedForThisProcess;

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;
constexpr qint64 MiB = 1024LL * 1024;

TEST(SubscriptionUsage, TheLineSaysWhatTheHeaderGave)
{
    const QTimeZone beijing(8 * 3600);
    const struct {
        const char *header;
        const char *line;
    } cases[] = {
        {"upload=2147483648; download=11059540787; total=107374182400; expire=1803873600",
         "12.3 GB of 100 GB used · expires 2027-03-01"},
        // Any order, any case, spaces; used is upload plus download, each alone counts.
        {" Download = 1073741824 ;TOTAL=10737418240", "1 GB of 10 GB used"},
        {"upload=536870912", "0.5 GB used"},
        {"total=107374182400", "100 GB in total"},
        // The date is the user's: 20:00 UTC is the next morning in Beijing.
        {"expire=1803844800", "expires 2027-03-01"},
        // Rounded to one decimal, no ".0"; a decimal figure counts by its whole bytes.
        {"download=107331232727; total=107374182400", "100 GB of 100 GB used"},
        {"download=1.5e9", "1.4 GB used"},
        {"upload=0; download=0; total=1073741824", "0 GB of 1 GB used"},
        // 0 for the total or the expiry is how providers say "unlimited".
        {"upload=1610612736; download=0; total=0; expire=0", "1.5 GB used"},
        // Figures that are no number of zero or more are left out.
        {"upload=-5; download=abc; total=2147483648; expire=", "2 GB in total"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const auto usage = parseSubscriptionUserinfo(QByteArray(c.header));
        ASSERT_TRUE(usage.has_value());
        EXPECT_EQ(subscriptionUsageLine(*usage, beijing), QString::fromUtf8(c.line));
    }
    EXPECT_EQ(subscriptionUsageLine(*parseSubscriptionUserinfo("expire=1803844800"), QTimeZone::utc()),
              QStringLiteral("expires 2027-02-28"));
    for (const char *nothing : {"", "plan=pro", "upload=x; total=-1", "upload"})
        EXPECT_FALSE(parseSubscriptionUserinfo(QByteArray(nothing)).has_value()) << nothing;
    EXPECT_EQ(gigabytes(13 * GiB / 10), QStringLiteral("1.3 GB"));
    EXPECT_EQ(gigabytes(2048 * GiB), QStringLiteral("2048 GB"));
}

TEST(SubscriptionAddress, OnlyAWholeHttpsAddressIsTaken)
{
    const struct {
        const char *text;
        bool address;    // read as an address rather than links
        const char *url; // what the fetch takes, or "" when refused
    } cases[] = {
        {"https://sub.example.com/api/v1/client/subscribe?token=abc", true,
         "https://sub.example.com/api/v1/client/subscribe?token=abc"},
        {"  HTTPS://sub.example.com/s/abc \n", true, "https://sub.example.com/s/abc"},
        {"http://sub.example.com/s/abc", true, ""},
        {"https://", true, ""},
        {"https://sub.example.com/a vless://u@203.0.113.1:443#x", false, ""},
        {"vless://u@203.0.113.1:443#x", false, ""},
        {"ftp://sub.example.com/a", false, ""},
        {"{\"outbounds\":[]}", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isSubscriptionAddress(QString::fromUtf8(c.text)), c.address);
        if (!c.address)
            continue;
        if (*c.url) {
            EXPECT_EQ(subscriptionUrl(QString::fromUtf8(c.text)), QUrl(QString::fromUtf8(c.url)));
        } else {
            EXPECT_THROW(subscriptionUrl(QString::fromUtf8(c.text)), Failure);
        }
    }
    try {
        subscriptionUrl(QStringLiteral("http://sub.example.com/s/abc"));
    } catch (const Failure &failure) {
        EXPECT_TRUE(failure.message().contains(u"in the clear")) << failure.what();
    }
}

TEST(SubscriptionRecord, RoundTripsAndRefusesWhatIsNoRecord)
{
    const Subscription subscription{.url = QStringLiteral("https://sub.example.com/s?token=abc"),
                                    .userinfo = "upload=1; download=2",
                                    .updated = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc())};
    const auto back = subscriptionFromRecord(subscriptionRecordText(subscription));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->url, subscription.url);
    EXPECT_EQ(back->userinfo, subscription.userinfo);
    EXPECT_EQ(back->updated, subscription.updated);
    const auto bare = subscriptionFromRecord(QStringLiteral(R"({"url":"https://sub.example.com/s"})"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->userinfo.isEmpty());
    EXPECT_FALSE(bare->updated.has_value());
    for (const char *broken : {"", "{", "[]", R"({"url":7})", R"({"url":"http://sub.example.com/s"})", R"({"userinfo":"x"})"})
        EXPECT_FALSE(subscriptionFromRecord(QString::fromUtf8(broken)).has_value()) << broken;
}

// A fetcher against HTTPS servers on loopback whose certificate only this test trusts.
class FetcherTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TestCertificate> certificate;
    std::unique_ptr<TrustedForThisProcess> trusted;
    SubscriptionFetcher fetcher;
    const QNetworkProxy direct{QNetworkProxy::NoProxy};

    static void SetUpTestSuite() { certificate = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { certificate.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(certificate->ok()) << certificate->error().toStdString();
        trusted = std::make_unique<TrustedForThisProcess>(certificate->certificate());
    }
    std::unique_ptr<LoopbackHttp> server(LoopbackHttp::Handler handler)
    {
        return std::make_unique<LoopbackHttp>(std::move(handler), certificate->serverConfiguration());
    }
    SubscriptionAnswer fetch(const QString &url, const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy))
    {
        return runTask(fetcher.fetch(QUrl(url), proxy));
    }
    // The reason a fetch fails with, or "" when it did not.
    QString failure(const QString &url, const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy))
    {
        try {
            fetch(url, proxy);
        } catch (const Failure &failure) {
            return failure.message();
        }
        return {};
    }
    // Each answer is a redirect to the next step, `steps` times, then the links.
    static LoopbackHttp::Handler redirects(int steps, QByteArray last = "trojan://pw@203.0.113.1:443#end")
    {
        return [steps, last](const LoopbackHttp::Request &request) {
            const int step = request.path.mid(request.path.lastIndexOf('/') + 1).toInt();
            if (step >= steps)
                return LoopbackHttp::Reply{.status = 200, .body = last, .contentType = "text/plain"};
            // Relative and absolute targets both resolve against the request.
            const QByteArray next = step % 2 ? "/hop/" + QByteArray::number(step + 1) : "hop/" + QByteArray::number(step + 1);
            return LoopbackHttp::Reply{.status = step % 3 == 0 ? 302 : 307, .body = {}, .headers = {{"Location", next}}};
        };
    }
};

TEST_F(FetcherTest, ReturnsTheBodyAndTheUsageHeader)
{
    const QByteArray links = "\xEF\xBB\xBFhy2://pw@203.0.113.1:443#hk1-hy2\ntrojan://pw@203.0.113.1:443#hk1-trojan\n";
    auto https = server([&](const LoopbackHttp::Request &) {
        return LoopbackHttp::Reply{.body = links,
                                   .contentType = "text/plain; charset=utf-8",
                                   .headers = {{"subscription-userinfo", "upload=1; download=2; total=3; expire=4"}}};
    });
    const SubscriptionAnswer answer = fetch(https->url() + QStringLiteral("/sub?token=abc"));
    EXPECT_EQ(answer.text, QString::fromUtf8(links.mid(3))) << "the byte-order mark is dropped";
    EXPECT_EQ(answer.userinfo, QByteArray("upload=1; download=2; total=3; expire=4"));
    ASSERT_EQ(https->requests().size(), 1);
    EXPECT_EQ(https->requests()[0].path, QByteArray("/sub?token=abc"));

    auto plain = server([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "x"}; });
    EXPECT_TRUE(fetch(plain->url()).userinfo.isEmpty());
}

TEST_F(FetcherTest, FollowsFiveHttpsRedirectsButNotASixthNorOneToHttp)
{
    auto five = server(redirects(5));
    EXPECT_EQ(fetch(five->url() + QStringLiteral("/hop/0")).text, QStringLiteral("trojan://pw@203.0.113.1:443#end"));
    EXPECT_EQ(five->requests().size(), 6);

    auto six = server(redirects(6));
    EXPECT_EQ(failure(six->url() + QStringLiteral("/hop/0")), QStringLiteral("more than 5 redirects"));
    EXPECT_EQ(six->requests().size(), 6) << "the sixth redirect is not followed";

    // A redirect to http:// is refused before anything is sent there.
    LoopbackHttp clear([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "trojan://pw@203.0.113.1:443#x"}; });
    auto downgrade = server([&](const LoopbackHttp::Request &) {
        return LoopbackHttp::Reply{.status = 301, .body = {}, .headers = {{"Location", clear.url().toUtf8() + "/sub"}}};
    });
    EXPECT_EQ(failure(downgrade->url()), QStringLiteral("redirected to an address that is not https://, which is refused"));
    EXPECT_TRUE(clear.requests().isEmpty());
    // And an http:// address is not fetched at all.
    EXPECT_EQ(failure(clear.url()), QStringLiteral("this is not an https:// address"));
    EXPECT_TRUE(clear.requests().isEmpty());
}

TEST_F(FetcherTest, ABodyOverEightMebibytesIsRefused)
{
    const struct {
        qint64 bytes;
        bool sized; // with a Content-Length, or ending with the connection
        bool taken;
    } cases[] = {
        {8 * MiB, true, true},
        {8 * MiB + 1, true, false},
        {8 * MiB, false, true},
        {8 * MiB + 1, false, false},
        {64 * MiB, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << (c.sized ? " sized" : " unsized"));
        auto https = server([&](const LoopbackHttp::Request &) {
            return LoopbackHttp::Reply{.kind = LoopbackHttp::Reply::Kind::Flood, .floodBytes = c.bytes, .sized = c.sized};
        });
        if (c.taken)
            EXPECT_EQ(fetch(https->url()).text.size(), c.bytes);
        else
            EXPECT_EQ(failure(https->url()), QStringLiteral("the answer is larger than 8 MiB"));
    }
}

TEST_F(FetcherTest, TheLimitCoversTheWholeExchange)
{
    fetcher.setLimits({.timeout = 600ms});
    const struct {
        LoopbackHttp::Reply::Kind kind;
        const char *what;
    } cases[] = {
        {LoopbackHttp::Reply::Kind::Silent, "a server that never answers"},
        {LoopbackHttp::Reply::Kind::Drip, "a head at once, then a byte a second"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto https = server([&](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "0123456789", .kind = c.kind}; });
        EXPECT_EQ(failure(https->url()), QStringLiteral("no answer within 0.6 s"));
    }
}

TEST_F(FetcherTest, FailuresSayWhyWithoutTheAddress)
{
    auto missing = server([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.status = 404, .body = "gone"}; });
    EXPECT_EQ(failure(missing->url() + QStringLiteral("/s?token=Secr3t")), QStringLiteral("HTTP 404"));

    // A certificate nobody vouches for: refused in the handshake, nothing is asked.
    TestCertificate stranger;
    ASSERT_TRUE(stranger.ok());
    LoopbackHttp untrusted([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "trojan://pw@203.0.113.1:443#x"}; },
                           stranger.serverConfiguration());
    const QString refused = failure(untrusted.url() + QStringLiteral("/s?token=Secr3t"));
    EXPECT_TRUE(refused.contains(u"SSL") || refused.contains(u"certificate")) << refused.toStdString();
    EXPECT_FALSE(refused.contains(u"Secr3t")) << refused.toStdString();
    EXPECT_TRUE(untrusted.requests().isEmpty());

    const QString dead = LoopbackHttp::deadUrl().replace(QStringLiteral("http:"), QStringLiteral("https:"));
    const QString unreachable = failure(dead + QStringLiteral("/s?token=Secr3t"));
    EXPECT_FALSE(unreachable.isEmpty());
    EXPECT_FALSE(unreachable.contains(u"Secr3t")) << unreachable.toStdString();
}

TEST_F(FetcherTest, GoesThroughTheProxyItIsGiven)
{
    auto https = server([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "trojan://pw@203.0.113.1:443#x"}; });
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.listening());
    EXPECT_EQ(fetch(https->url() + QStringLiteral("/a"), proxy.proxy()).text, QStringLiteral("trojan://pw@203.0.113.1:443#x"));
    EXPECT_EQ(proxy.targets(), QList<QByteArray>{QUrl(https->url()).authority().toUtf8()});
    // Direct means direct, whatever the environment says.
    qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toUtf8());
    fetch(https->url() + QStringLiteral("/b"));
    qunsetenv("https_proxy");
    EXPECT_EQ(proxy.targets().size(), 1);
    EXPECT_EQ(https->requests().size(), 2);
}

TEST_F(FetcherTest, AFetchOutWhenTheFetcherGoesEndsAsCancelled)
{
    auto https = server([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.kind = LoopbackHttp::Reply::Kind::Held}; });
    auto doomed = std::make_unique<SubscriptionFetcher>();
    auto fetching = doomed->fetch(QUrl(https->url()), QNetworkProxy(QNetworkProxy::NoProxy));
    ASSERT_TRUE(velmora::test::waitUntil([&] { return https->heldCount() == 1; }));
    doomed.reset();
    try {
        runTask(std::move(fetching), 2000);
        ADD_FAILURE() << "the fetch went on without its fetcher";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("cancelled"));
    }
}

} // namespace
