// A tunnel that stops carrying traffic, through the controller: stand-in local proxies on the
// watch's port (20790) and each endpoint's test port (20800 + i) answer as sing-box's inbounds
// would when their route works ("204") or not ("reset"); the fake sing-box is started again
// at each reconnect. What is judged: the status and its words, what the tunnel moves to (the
// configuration written), and that a disconnect ends it all.

#include "catalogue/catalogue.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "core/json.h"
#include "core/localports.h"
#include "platform/platform.h"
#include "runtask.h"
#include "standinproxy.h"
#include "tunnel/singboxrunner.h"
#include "tunnelsettings/tunnelsettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::StandInProxy;
using velmora::test::waitUntil;

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

TEST(HealTimings, TheProductsOwnValues)
{
    // Checked every 4 s with 2 s to answer; the same tunnel again after 1, 2, 4 … 30 s; at
    // most one protocol switch in 2 minutes.
    EXPECT_EQ(Connection::kTimings, (ConnectionTimings{4000ms, 2000ms, 1000ms, 30000ms, 120000ms}));
    EXPECT_EQ(AppEnvironment().connectionTimings, Connection::kTimings);
}

namespace {

class HealTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;
    // The watch's route, and each tested endpoint's own (the chosen protocol's first, then
    // the alternatives: Hysteria2, VLESS, Trojan in that order), all on one server.
    StandInProxy watch{quint16(kWatchPort), "204"};
    StandInProxy test0{quint16(kFirstTestPort), "204"};
    StandInProxy test1{quint16(kFirstTestPort + 1), "204"};
    StandInProxy test2{quint16(kFirstTestPort + 2), "204"};

    void SetUp() override
    {
        std::shared_ptr<SecureStore> store = platform::createSecureStore();
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.1:443#hk1-vless trojan://p@203.0.113.1:8443#hk1-trojan");
        f.close();
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(QStringLiteral("work"));
        setup.executable = qEnvironmentVariable("VELMORA_FAKE_SINGBOX");
        setup.assetsFolder = dir.path();
        setup.stopLimit = 400ms;
        AppEnvironment env;
        env.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
        env.assetsFolder = dir.path();
        env.secureStore = store;
        env.runner = std::make_shared<SingBoxRunner>(setup);
        env.chooseDesktopNet = [] { return DesktopNet::Tun; };
        env.connectivityCheckUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
        env.connectionTimings = {.checkEvery = 300ms, .checkLimit = 500ms, .firstBackoff = 200ms, .maxBackoff = 800ms,
                                 .switchHold = 120000ms};
        controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
        qputenv("FAKE_SINGBOX", "started");
    }
    void TearDown() override { runTask(controller->connection()->disconnect()); }

    Connection &connection() { return *controller->connection(); }
    void connect(const QString &protocol = QStringLiteral("auto"))
    {
        runTask(controller->catalogue()->setProtocolChoice(QStringLiteral("203.0.113.1"), protocol));
        runTask(connection().toggleConnection());
        ASSERT_EQ(connection().status(), VpnStatus::Connected);
    }
    bool becomes(VpnStatus status, int limitMs = 5000)
    {
        return waitUntil([&] { return connection().status() == status; }, limitMs);
    }
    // The endpoints the running tunnel's traffic goes through, from the configuration written.
    QStringList carriedBy()
    {
        QFile file(controller->environment().runner->configPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const Json config = Json::parse(file.readAll().toStdString());
        QStringList tags;
        for (const Json &tag : config["outbounds"][0]["outbounds"])
            tags << QString::fromStdString(tag.get<std::string>());
        return tags;
    }
};

} // namespace

TEST_F(HealTest, UnderAutoATunnelThatCarriesNothingMovesToTheBestProtocolThatWorks)
{
    connect();
    ASSERT_EQ(carriedBy(), QStringList{"hk1-hy2"});
    // UDP blocked: Hysteria2 (test0) and the route through it carry nothing; VLESS and Trojan work.
    watch.setBehaviour("reset");
    test0.setBehaviour("reset");
    ASSERT_TRUE(becomes(VpnStatus::Reconnecting));
    EXPECT_TRUE(connection().statusMessage().startsWith(u"The tunnel stopped carrying traffic.")) << connection().statusMessage().toStdString();
    EXPECT_EQ(connection().powerState(), PowerState::Reconnecting);
    watch.setBehaviour("204"); // the new route works
    ASSERT_TRUE(becomes(VpnStatus::Connected));
    EXPECT_EQ(connection().statusMessage(), QStringLiteral("Reconnected over VLESS: UDP is blocked on this network."));
    EXPECT_EQ(connection().statusMessageTone(), Tone::Success);
    EXPECT_EQ(carriedBy(), QStringList{"hk1-vless"});
    EXPECT_EQ(connection().testedEndpoints().size(), 3) << "Hysteria2 and Trojan stay tested";
    EXPECT_FALSE(connection().elapsed().isEmpty()) << "the session goes on";
}

TEST_F(HealTest, AFixedProtocolReconnectsOverItselfAndNamesWhatWorks)
{
    connect(QStringLiteral("trojan"));
    ASSERT_EQ(carriedBy(), QStringList{"hk1-trojan"});
    // Trojan (test0) carries nothing; Hysteria2 (test1) and VLESS (test2) work.
    watch.setBehaviour("reset");
    test0.setBehaviour("reset");
    ASSERT_TRUE(becomes(VpnStatus::Reconnecting));
    ASSERT_TRUE(waitUntil([&] { return connection().statusMessage().contains(u"Reconnecting in"); }));
    EXPECT_TRUE(connection().statusMessage().contains(u"Hysteria2 works on this network")) << connection().statusMessage().toStdString();
    EXPECT_EQ(connection().workingProtocol(), QStringLiteral("hysteria2")) << "offered with one tap";
    // The server is back.
    watch.setBehaviour("204");
    test0.setBehaviour("204");
    ASSERT_TRUE(becomes(VpnStatus::Connected));
    EXPECT_EQ(connection().statusMessage(), QStringLiteral("Reconnected: traffic passes again."));
    EXPECT_TRUE(connection().workingProtocol().isEmpty());
    EXPECT_EQ(carriedBy(), QStringList{"hk1-trojan"});
}

TEST_F(HealTest, WithSwitchingOffAutoKeepsItsProtocol)
{
    runTask(controller->tunnelSettings()->setSwitchProtocols(false));
    connect();
    watch.setBehaviour("reset");
    test0.setBehaviour("reset");
    ASSERT_TRUE(becomes(VpnStatus::Reconnecting));
    ASSERT_TRUE(waitUntil([&] { return connection().statusMessage().contains(u"VLESS works on this network"); }))
        << connection().statusMessage().toStdString();
    EXPECT_EQ(carriedBy(), QStringList{"hk1-hy2"});
}

TEST_F(HealTest, ABlipIsNoReconnectAndADisconnectEndsHealingAtOnce)
{
    connect();
    // One unanswered check, and the second look on a new connection passes: no reconnect.
    watch.setBehaviour("reset once");
    ASSERT_FALSE(becomes(VpnStatus::Reconnecting, 1500)) << connection().statusMessage().toStdString();

    // Everything down: healing, then the user's disconnect ends it, for good.
    watch.setBehaviour("reset");
    for (StandInProxy *proxy : {&test0, &test1, &test2})
        proxy->setBehaviour("reset");
    ASSERT_TRUE(becomes(VpnStatus::Reconnecting));
    runTask(connection().disconnect());
    EXPECT_EQ(connection().status(), VpnStatus::Disconnected);
    EXPECT_EQ(controller->environment().runner->state(), RunnerState::Stopped);
    watch.setBehaviour("204");
    ASSERT_FALSE(waitUntil([&] { return connection().status() != VpnStatus::Disconnected; }, 2000));
    EXPECT_EQ(controller->environment().runner->state(), RunnerState::Stopped);
}
