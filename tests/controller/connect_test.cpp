// Connecting, disconnecting and reconnecting through the runner and a stand-in sing-box
// (tests/tunnel/fake-singbox.sh) for exact start and exit timing.

#include "catalogue/sharelink.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "rules/presets.h"
#include "rules/userrules.h"
#include "tunnelsettings/tunnelsettings.h"
#include "platform/platform.h"
#include "runtask.h"
#include "tunnel/singboxrunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

const QByteArray kServers = "hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.1:443#hk1-vless\n"
                            "hy2://p@203.0.113.2:443#hk1-hy2\n"  // the same tag on the second preferred location
                            "trojan://p@203.0.113.3:443#us1-trojan\n";

class ConnectTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<SingBoxRunner> runner;
    std::unique_ptr<AppController> controller;
    int starts = 0;
    // The platform's resolution of split tunnelling's identifiers, as given to the controller.
    std::function<QList<AppExecutables>(const QStringList &)> resolver;

    void SetUp() override
    {
        // Only the built-in list: nothing imported or from an account in the test keyring.
        auto store = platform::createSecureStore();
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        restore(kServers);
    }
    void TearDown() override
    {
        if (controller)
            runTask(controller->connection()->disconnect());
    }

    void restore(const QByteArray &servers, QString executable = qEnvironmentVariable("VELMORA_FAKE_SINGBOX"))
    {
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(servers);
        f.close();
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(QStringLiteral("work"));
        setup.executable = executable;
        setup.assetsFolder = dir.path();
        setup.startLimit = 1500ms;
        setup.stopLimit = 400ms;
        runner = std::make_shared<SingBoxRunner>(setup);
        QObject::connect(runner.get(), &SingBoxRunner::lineReceived, [this](const QString &line) {
            if (line.contains(QStringLiteral("sing-box started")))
                ++starts;
        });
        AppEnvironment env;
        env.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
        env.assetsFolder = dir.path();
        env.secureStore = platform::createSecureStore();
        env.runner = runner;
        env.chooseDesktopNet = [] { return DesktopNet::Tun; };
        if (resolver)
            env.appExecutables = resolver;
        controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
    }
    void fake(const char *behaviour) { qputenv("FAKE_SINGBOX", behaviour); }
    QStringList activeTags() const
    {
        QStringList tags;
        for (const Endpoint &e : controller->connection()->activeEndpoints())
            tags << e.tag();
        return tags;
    }
};

} // namespace

TEST_F(ConnectTest, ConnectsOverThePreferredLocationsWithUniqueTagsThenDisconnects)
{
    fake("started");
    QList<VpnStatus> seen;
    QObject listening; // ends the connection with this test body
    QObject::connect(controller.get(), &AppController::changed, &listening, [&] { seen << controller->connection()->status(); });
    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(controller->connection()->status(), VpnStatus::Connected);
    EXPECT_TRUE(controller->connection()->connectedSince().has_value());
    EXPECT_EQ(seen.first(), VpnStatus::Connecting);
    // Smart Location: the Hysteria2 endpoints of both preferred locations, tags made unique.
    EXPECT_EQ(activeTags(), (QStringList{"hk1-hy2", "hk1-hy2-2"}));
    QFile config(runner->configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("\"outbounds\":[\"hk1-hy2\",\"hk1-hy2-2\"]"));

    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(controller->connection()->status(), VpnStatus::Disconnected);
    EXPECT_FALSE(controller->connection()->connectedSince().has_value());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
}

TEST_F(ConnectTest, FailuresSayWhyAndLeaveNothingRunning)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
    };
    const Case cases[] = {
        {"protocol the location lacks",
         [&] {
             fake("started");
             // A choice the picker stores; here straight from the settings file.
             QFile f(dir.filePath(QStringLiteral("preferences.json")));
             f.open(QIODevice::WriteOnly);
             f.write(R"({"selected":"203.0.113.3","proto":"{\"203.0.113.3\":\"hysteria2\"}"})");
             f.close();
             restore(kServers);
         },
         QStringLiteral("Exception: No endpoint matches the chosen protocol")},
        {"sing-box refuses to start", [&] { fake("fatal"); },
         QStringLiteral("Exception: FATAL[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use")},
        {"sing-box missing", [&] { restore(kServers, dir.filePath(QStringLiteral("nowhere/sing-box"))); },
         QStringLiteral("Exception: VPN permission denied")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        runTask(controller->connection()->toggleConnection());
        EXPECT_EQ(controller->connection()->status(), VpnStatus::Error);
        EXPECT_EQ(controller->connection()->statusMessage(), c.message);
        EXPECT_EQ(runner->state(), RunnerState::Stopped);
        QFile::remove(dir.filePath(QStringLiteral("preferences.json")));
        restore(kServers);
    }
}

TEST_F(ConnectTest, WithoutLocationsItAsksForAnImport)
{
    restore("");
    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(controller->connection()->status(), VpnStatus::Disconnected);
    EXPECT_EQ(controller->connection()->statusMessage(), "Import a server config first");
}

// Why it stopped is how sing-box ended and the last thing it said after it started, not an
// older ERROR line of the same run, and never a terminal escape.
TEST_F(ConnectTest, ATunnelThatDiesIsReportedWithinThreeSecondsWithWhyItStopped)
{
    struct Case {
        const char *behaviour;
        QString message;
    };
    const Case cases[] = {
        {"dies-later", QStringLiteral("Tunnel stopped: sing-box exited with code 2")},
        {"stale-error-then-fatal", QStringLiteral("Tunnel stopped: sing-box exited with code 1: FATAL[0001] router: missing default interface")},
        {"panics", QStringLiteral("Tunnel stopped: sing-box exited with code 2: panic: runtime error: invalid memory address or nil pointer dereference")},
        {"killed-later", QStringLiteral("Tunnel stopped: sing-box was killed by signal 9: INFO[0000] inbound/mixed[test-0]: inbound connection from 127.0.0.1:40000")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        fake(c.behaviour);
        runTask(controller->connection()->toggleConnection());
        ASSERT_EQ(controller->connection()->status(), VpnStatus::Connected);
        EXPECT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Error; }, 3500));
        EXPECT_EQ(controller->connection()->statusMessage(), c.message);
        EXPECT_FALSE(controller->connection()->connectedSince().has_value());
    }
}

// A start replaced by a newer one fails late (its sing-box is stopped on the way up): that
// failure must not land under the newer attempt's status.
TEST_F(ConnectTest, OnlyTheNewestAttemptWritesTheMessage)
{
    const QList<Endpoint> endpoints{*parseShareLink(u"hy2://p@203.0.113.1:443#hk1-hy2")};
    const TunnelPlan plan{.endpoints = endpoints};
    Connection connection(runner, [] { return QDateTime::currentDateTimeUtc(); }, [] { return DesktopNet::Tun; });
    fake("silent");
    auto replaced = connection.start(plan);
    ASSERT_TRUE(waitUntil([&] { return runner->hasProcess(); }));
    fake("started");
    runTask(connection.start(plan));
    runTask(std::move(replaced));
    EXPECT_EQ(connection.status(), VpnStatus::Connected);
    EXPECT_EQ(connection.statusMessage(), QString());
    runTask(connection.stop());
}

// The elapsed time moves every second on its own signal: a tick re-evaluates no other
// binding of the screens and rebuilds no location row.
TEST_F(ConnectTest, TheWatchTickMovesOnlyTheElapsedTime)
{
    fake("started");
    runTask(controller->connection()->toggleConnection());
    ASSERT_EQ(controller->connection()->status(), VpnStatus::Connected);
    QSignalSpy notified(controller.get(), &AppController::changed);
    QSignalSpy subLine(controller->connection(), &Connection::elapsedChanged);
    // The first tick comes a second after connecting, the protocol test only after two.
    ASSERT_TRUE(subLine.wait(1900));
    EXPECT_EQ(notified.count(), 0) << "a tick notified the whole state";
}

TEST_F(ConnectTest, CancelEndsDisconnectedAndNeverConnectsLater)
{
    for (const bool launched : {true, false}) {
        SCOPED_TRACE(launched ? "while sing-box starts" : "before sing-box is launched");
        fake("silent");
        auto connecting = controller->connection()->toggleConnection();
        if (launched) {
            ASSERT_TRUE(waitUntil([&] { return runner->hasProcess(); }));
        }
        EXPECT_EQ(controller->connection()->status(), VpnStatus::Connecting);
        fake("started"); // were it launched now, it would come up
        runTask(controller->connection()->toggleConnection());
        runTask(std::move(connecting));
        EXPECT_EQ(controller->connection()->status(), VpnStatus::Disconnected);
        // Nothing comes up afterwards.
        EXPECT_FALSE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Connected || runner->hasProcess(); }, 1000));
    }
}

// The enabled active rules reach the tunnel: every rule change reconnects a running one (once
// the change has settled), and the new configuration routes by the rules as they now are.
TEST_F(ConnectTest, RuleChangesReachARunningTunnel)
{
    fake("started");
    const auto configText = [&] {
        QFile config(runner->configPath());
        return config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
    };
    const auto reconnectedTo = [&](int count) {
        return waitUntil([&] { return starts == count && controller->connection()->status() == VpnStatus::Connected; });
    };
    Rule blocked{.id = QStringLiteral("r1"), .type = RuleType::DomainSuffix, .value = QStringLiteral("ads.example"), .action = RuleAction::Block};
    runTask(controller->userRules()->saveRule(blocked)); // disconnected: only stored
    EXPECT_FALSE(waitUntil([&] { return starts > 0; }, 600));
    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(configText().contains("ads.example"));

    runTask(controller->userRules()->setRuleEnabled(QStringLiteral("r1"), false));
    ASSERT_TRUE(reconnectedTo(2));
    EXPECT_FALSE(configText().contains("ads.example"));
    runTask(controller->userRules()->setRuleEnabled(QStringLiteral("r1"), true));
    ASSERT_TRUE(reconnectedTo(3));
    EXPECT_TRUE(configText().contains("ads.example"));
    runTask(controller->userRules()->deleteRule(QStringLiteral("r1")));
    ASSERT_TRUE(reconnectedTo(4));
    EXPECT_FALSE(configText().contains("ads.example"));
    // Nothing to delete: nothing happens.
    runTask(controller->userRules()->deleteRule(QStringLiteral("missing")));
    EXPECT_FALSE(waitUntil([&] { return starts > 4; }, 600));
}

// One burst of changes, one reconnect: a preset of six values, then a mode and an IPv6 change
// in a row, each reconnect a running tunnel exactly once, with all of them in force.
TEST_F(ConnectTest, ABurstOfChangesReconnectsOnce)
{
    fake("started");
    runTask(controller->connection()->toggleConnection());
    ASSERT_EQ(starts, 1);
    const auto banks = std::find_if(rulePresets().cbegin(), rulePresets().cend(),
                                    [](const RulePreset &preset) { return preset.label == u"Chinese banks"; });
    ASSERT_NE(banks, rulePresets().cend());
    ASSERT_EQ(banks->values.size(), 6);
    EXPECT_EQ(runTask(controller->userRules()->addPresetRules(*banks)), 6);
    ASSERT_TRUE(waitUntil([&] { return starts == 2 && controller->connection()->status() == VpnStatus::Connected; }));
    EXPECT_FALSE(waitUntil([&] { return starts > 2; }, 4 * int(Connection::kReconnectSettle.count())));
    QFile config(runner->configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray text = config.readAll();
    for (const QString &value : banks->values)
        EXPECT_TRUE(text.contains(value.toUtf8())) << value.toStdString();

    runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Secure));
    runTask(controller->tunnelSettings()->setIpv6(true));
    ASSERT_TRUE(waitUntil([&] { return starts == 3 && controller->connection()->status() == VpnStatus::Connected; }));
    EXPECT_FALSE(waitUntil([&] { return starts > 3; }, 4 * int(Connection::kReconnectSettle.count())));
}

TEST_F(ConnectTest, SettingChangesReconnectOnlyWhenConnectedAndOnlyWhenTheyChangeSomething)
{
    fake("started");
    runTask(controller->tunnelSettings()->setIpv6(true)); // disconnected: only stored
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(controller->tunnelSettings()->ipv6());

    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(starts, 1);
    runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Smart)); // the current mode: nothing happens
    EXPECT_FALSE(waitUntil([&] { return starts > 1; }, 600));
    runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Secure));
    ASSERT_TRUE(waitUntil([&] { return starts == 2 && controller->connection()->status() == VpnStatus::Connected; }));
    QFile config(runner->configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_FALSE(config.readAll().contains("geosite-cn")) << "the new connection runs Secure Mode";

    runTask(controller->tunnelSettings()->setSplitTunnelling(SplitMode::Only, {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(waitUntil([&] { return starts == 3 && controller->connection()->status() == VpnStatus::Connected; }));
    EXPECT_EQ(controller->tunnelSettings()->splitApps(), (QSet<QString>{"a", "b"}));

    // All of it survives a restart.
    runTask(controller->connection()->disconnect());
    restore(kServers);
    EXPECT_EQ(controller->tunnelSettings()->proxyMode(), ProxyMode::Secure);
    EXPECT_TRUE(controller->tunnelSettings()->ipv6());
    EXPECT_EQ(controller->tunnelSettings()->splitMode(), SplitMode::Only);
}

TEST_F(ConnectTest, EachConnectRoutesTheChosenApplicationsAsThePlatformResolvesThemThen)
{
    fake("started");
    QList<QStringList> asked;
    QString gamePath = QStringLiteral("/usr/games/game");
    resolver = [&](const QStringList &ids) {
        asked << ids;
        QList<AppExecutables> found;
        for (const QString &id : ids)
            found << (id == u"game" ? AppExecutables{.id = id, .paths = {gamePath}, .names = {}}
                                    : AppExecutables{.id = id, .paths = {}, .names = {}});
        return found;
    };
    restore(kServers);
    const auto config = [&] {
        QFile file(runner->configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    runTask(controller->connection()->toggleConnection());
    EXPECT_TRUE(asked.isEmpty()) << "nothing chosen: nothing to resolve";
    EXPECT_FALSE(config().contains("process_"));

    runTask(controller->tunnelSettings()->setSplitTunnelling(SplitMode::Only, {QStringLiteral("missing"), QStringLiteral("game")}));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1 && controller->connection()->status() == VpnStatus::Connected; }));
    EXPECT_EQ(asked.last(), (QStringList{"game", "missing"}));
    EXPECT_TRUE(config().contains(R"({"process_path":["/usr/games/game"],"invert":true,"outbound":"direct"})")) << config().toStdString();

    // The program moved since: the next connect finds it where it is now.
    gamePath = QStringLiteral("/opt/game/game");
    runTask(controller->connection()->disconnect());
    runTask(controller->connection()->toggleConnection());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(config().contains(R"({"process_path":["/opt/game/game"],"invert":true,"outbound":"direct"})")) << config().toStdString();
}

TEST_F(ConnectTest, ASplitChangeStillBeingStoredWhenTheControllerGoesLeavesTheGoneSettingsAlone)
{
    // The mode's write is on its way when the controller (and its settings) go; the list's
    // write must not follow it into the freed settings (under AddressSanitizer a use after free).
    auto storing = controller->tunnelSettings()->setSplitTunnelling(SplitMode::Only, {QStringLiteral("a")});
    controller.reset();
    velmora::test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(storing.isReady());
}
