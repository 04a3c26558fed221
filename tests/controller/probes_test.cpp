// The protocol test through stand-in local proxies on 127.0.0.1:20800 + i (loopback only),
// the verdict table, and the latency measurement against loopback ports.

#include "controller/appcontroller.h"
#include "platform/platform.h"
#include "probes/probes.h"
#include "fullqueue.h"
#include "runtask.h"
#include "tunnel/singboxrunner.h"

#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::FullQueue;
using velmora::test::runTask;
using velmora::test::waitUntil;

TEST(ProbeVerdict, FollowsWhatWorkedAndWhatFailed)
{
    const QString hy2Works = QStringLiteral("Connected over Hysteria2. VLESS/Trojan were blocked on this network — that is normal in China; you can keep using Auto.");
    const QString tcpReset = QStringLiteral("TCP protocols were reset on your network (common in China). Switch protocol to Hysteria2 or Auto, then reconnect.");
    const QString nothing = QStringLiteral("Tunnel is up but no protocol could reach the server. See results below and Logs.");
    struct Case {
        ProbeResults results;
        QString verdict;
        QSet<QString> otherTags = {};
    };
    const Case cases[] = {
        {{{"hk1-hy2", "OK 80 ms"}, {"hk1-vless", "FAIL: Timed out"}}, hy2Works},
        {{{"hk1-hysteria", "OK 80 ms"}, {"x", "FAIL: reset"}}, QString()},
        {{{"a-vless", "OK 80 ms"}, {"b-trojan", "FAIL: reset"}}, QString()},
        {{{"a-vless", "FAIL: reset"}, {"b-trojan", "OK 9 ms"}}, QString()},
        {{{"a-hy2", "FAIL: x"}, {"b-trojan", "FAIL: reset"}}, tcpReset},
        {{{"a-vless", "HTTP 503"}}, nothing},
        {{{"a-VLESS", "FAIL: x"}}, nothing}, // tags are matched case-sensitively
        // VMess, Shadowsocks and TUIC endpoints are neither family, whatever their names say.
        {{{"hk1-hy2", "OK 80 ms"}, {"hk1-vless-ws", "FAIL: Timed out"}}, QString(), {"hk1-vless-ws"}},
        {{{"hy2-over-tuic", "OK 80 ms"}, {"hk1-vless", "FAIL: Timed out"}}, QString(), {"hy2-over-tuic"}},
        {{{"ss-trojan-backup", "FAIL: reset"}, {"tuic-1", "FAIL: x"}}, nothing, {"ss-trojan-backup", "tuic-1"}},
        {{{"vmess-1", "FAIL: reset"}, {"b-trojan", "FAIL: reset"}}, tcpReset, {"vmess-1"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probeVerdict(c.results, c.otherTags), c.verdict) << c.results.first().first.toStdString();

    const ProbeResults ordered = orderedProbeResults(
        {{"a", "FAIL: x"}, {"b", "testing…"}, {"c", "OK 5 ms"}, {"d", "HTTP 503"}, {"e", "OK 9 ms"}});
    QStringList tags;
    for (const auto &[tag, text] : ordered)
        tags << tag;
    EXPECT_EQ(tags, (QStringList{"c", "e", "b", "a", "d"}));
}

namespace {

// A local proxy that answers every request itself: with 204, 503, a reset, a 204 after 9 s,
// or not at all.
class StandInProxy : public QTcpServer {
public:
    StandInProxy(quint16 port, QByteArray behaviour)
        : m_behaviour(std::move(behaviour))
    {
        EXPECT_TRUE(listen(QHostAddress::LocalHost, port)) << "port " << port << " is taken";
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    if (m_behaviour == "204")
                        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    else if (m_behaviour == "503")
                        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    else if (m_behaviour == "reset")
                        socket->abort();
                    else if (m_behaviour == "204 after 9 s")
                        QTimer::singleShot(9000, socket, [socket] {
                            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                            socket->disconnectFromHost();
                        });
                    if (m_behaviour == "204" || m_behaviour == "503")
                        socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QByteArray m_behaviour;
};

class ProbeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;
    std::vector<std::unique_ptr<StandInProxy>> proxies;

    void SetUp() override
    {
        std::shared_ptr<SecureStore> store = platform::createSecureStore();
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Smart Location: Hong Kong's Hysteria2, then all of Singapore (it has no Hysteria2).
        f.write("hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.2:443#sg1-vless trojan://p@203.0.113.2:8443#sg1-trojan");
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
        controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
        qputenv("FAKE_SINGBOX", "started");
        runTask(controller->toggleConnection());
        ASSERT_EQ(controller->status(), VpnStatus::Connected);
    }
    void TearDown() override { runTask(controller->disconnect()); }
    void standIns(std::initializer_list<const char *> behaviours)
    {
        quint16 port = 20800;
        for (const char *behaviour : behaviours)
            proxies.push_back(std::make_unique<StandInProxy>(port++, behaviour));
    }
    QStringList shown() const
    {
        QStringList lines;
        for (const auto &[tag, text] : controller->probeResults())
            lines << tag + QLatin1Char(' ') + text.section(QLatin1Char(' '), 0, 0);
        return lines;
    }
};

} // namespace

TEST_F(ProbeTest, EachEndpointIsProbedThroughItsOwnProxyAndTheVerdictFollows)
{
    struct Case {
        std::initializer_list<const char *> behaviours;
        QStringList shown;
        const char *verdictStart;
    };
    const Case cases[] = {
        {{"reset", "204", "reset"}, {"sg1-vless OK", "hk1-hy2 FAIL:", "sg1-trojan FAIL:"}, ""},
        {{"204", "reset", "reset"}, {"hk1-hy2 OK", "sg1-vless FAIL:", "sg1-trojan FAIL:"}, "Connected over Hysteria2."},
        {{"reset", "reset", "reset"}, {"hk1-hy2 FAIL:", "sg1-vless FAIL:", "sg1-trojan FAIL:"}, "TCP protocols were reset"},
        {{"503", "503", "503"}, {"hk1-hy2 HTTP", "sg1-vless HTTP", "sg1-trojan HTTP"}, "Tunnel is up but no protocol"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdictStart);
        proxies.clear();
        standIns(c.behaviours);
        runTask(controller->runProtocolTest());
        EXPECT_FALSE(controller->probing());
        EXPECT_EQ(shown(), c.shown);
        if (*c.verdictStart == 0) {
            EXPECT_TRUE(controller->statusMessage().isEmpty()) << controller->statusMessage().toStdString();
        } else {
            EXPECT_TRUE(controller->statusMessage().startsWith(QString::fromUtf8(c.verdictStart))) << controller->statusMessage().toStdString();
        }
    }
    EXPECT_EQ(controller->probeResults().last().second, QStringLiteral("HTTP 503"));
}

TEST_F(ProbeTest, ATestCutShortByADisconnectWritesNothing)
{
    standIns({"silent", "silent", "silent"});
    auto test = controller->runProtocolTest();
    ASSERT_TRUE(controller->probing());
    runTask(controller->disconnect());
    runTask(std::move(test));
    EXPECT_TRUE(controller->probeResults().isEmpty());
    EXPECT_EQ(controller->statusMessage(), QString()) << "no verdict under a disconnected button";
    EXPECT_FALSE(controller->probing());
}

TEST_F(ProbeTest, ASecondTestReplacesTheRunningOne)
{
    standIns({"silent", "silent", "silent"});
    auto first = controller->runProtocolTest();
    proxies.clear();
    standIns({"204", "204", "204"});
    runTask(controller->runProtocolTest());
    runTask(std::move(first));
    EXPECT_EQ(shown(), (QStringList{"hk1-hy2 OK", "sg1-vless OK", "sg1-trojan OK"}));
    EXPECT_EQ(controller->statusMessage(), QString());
}

// 8 s to connect and 10 s for the answer's head: an endpoint that answers after 9 s works,
// one that never answers and one that cannot even be reached fail with a time-out.
TEST_F(ProbeTest, ASlowButWorkingEndpointIsOkAndTheLimitsEndTheOthers)
{
    // The test that follows the connect by two seconds would replace this one: it goes first.
    ASSERT_TRUE(waitUntil([&] { return !controller->probeResults().isEmpty() && !controller->probing(); }, 4000));
    standIns({"204 after 9 s", "silent"});
    FullQueue unreachable(QHostAddress::LocalHost, 20802);
    runTask(controller->runProtocolTest(), 25000);
    EXPECT_EQ(shown(), (QStringList{"hk1-hy2 OK", "sg1-vless FAIL:", "sg1-trojan FAIL:"}));
    EXPECT_EQ(controller->probeResults()[1].second, QStringLiteral("FAIL: Timed out"));
    EXPECT_EQ(controller->probeResults()[2].second, QStringLiteral("FAIL: Timed out"));
    EXPECT_TRUE(controller->statusMessage().startsWith(u"Connected over Hysteria2.")) << controller->statusMessage().toStdString();
}

TEST_F(ProbeTest, LatencyIsTheTcpConnectTimeOrMinusOne)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost));
    QTcpServer openToo;
    ASSERT_TRUE(openToo.listen(QHostAddress(QStringLiteral("127.0.0.5"))));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Hysteria2 and TUIC (both on UDP) are timed on TCP port 443 whatever their own port;
    // here nothing listens there.
    const QString text = QStringLiteral("vless://u@127.0.0.1:%1#a-vless trojan://p@127.0.0.2:%2#b-trojan hy2://p@127.0.0.3:%1#c-hy2 "
                                        "tuic://u:p@127.0.0.4:%1#d-tuic ss://YWVzLTI1Ni1nY206cA@127.0.0.5:%3#e-ss")
                             .arg(open.serverPort())
                             .arg(closedPort)
                             .arg(openToo.serverPort());
    runTask(controller->disconnect());
    QFile f(dir.filePath(QStringLiteral("servers.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    AppEnvironment env = controller->environment();
    controller = std::make_unique<AppController>(env);
    runTask(controller->restore());
    runTask(controller->measureLatencies());
    ASSERT_EQ(controller->locations().size(), 5);
    EXPECT_GE(controller->locations()[0]->latencyMs.value_or(-2), 0);
    EXPECT_EQ(controller->locations()[1]->latencyMs, -1);
    EXPECT_EQ(controller->locations()[2]->latencyMs, -1) << "port 443 of 127.0.0.3";
    EXPECT_EQ(controller->locations()[3]->latencyMs, -1) << "port 443 of 127.0.0.4";
    EXPECT_GE(controller->locations()[4]->latencyMs.value_or(-2), 0) << "Shadowsocks is timed on its own port";
}

// A re-measure leaves each location's last value on show until its own measurement ends,
// and shows each result as it arrives, not all of them at the end.
TEST_F(ProbeTest, ARemeasureShowsThePreviousLatencyUntilItsOwnResultArrives)
{
    QTcpServer slow; // fast at first, later unanswered until released
    ASSERT_TRUE(slow.listen(QHostAddress(QStringLiteral("127.0.0.31"))));
    QTcpServer fast; // nothing listens at first, later it answers at once
    ASSERT_TRUE(fast.listen(QHostAddress(QStringLiteral("127.0.0.32"))));
    const quint16 fastPort = fast.serverPort();
    fast.close();
    runTask(controller->disconnect());
    QFile f(dir.filePath(QStringLiteral("servers.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("vless://u@127.0.0.31:%1#a-vless\nvless://u@127.0.0.32:%2#b-vless\n").arg(slow.serverPort()).arg(fastPort).toUtf8());
    f.close();
    AppEnvironment env = controller->environment();
    controller = std::make_unique<AppController>(env);
    runTask(controller->restore());
    ASSERT_EQ(controller->locations().size(), 2);
    const LocationPtr a = controller->locations()[0], b = controller->locations()[1];
    ASSERT_EQ(a->endpoints.first().server(), QStringLiteral("127.0.0.31"));

    runTask(controller->measureLatencies());
    const std::optional<qint64> previous = a->latencyMs;
    ASSERT_GE(previous.value_or(-2), 0);
    ASSERT_EQ(b->latencyMs, -1);

    slow.close();
    FullQueue queue(QHostAddress(QStringLiteral("127.0.0.31")), quint16(a->endpoints.first().serverPort()));
    ASSERT_TRUE(fast.listen(QHostAddress(QStringLiteral("127.0.0.32")), fastPort));
    std::vector<std::pair<std::optional<qint64>, std::optional<qint64>>> notified;
    QObject listening;
    QObject::connect(controller.get(), &AppController::changed, &listening, [&] { notified.emplace_back(a->latencyMs, b->latencyMs); });
    auto remeasure = controller->measureLatencies();
    EXPECT_EQ(a->latencyMs, previous) << "shown while its measurement runs";
    EXPECT_EQ(b->latencyMs, -1);
    ASSERT_TRUE(waitUntil([&] { return !notified.empty() && notified.back().second.value_or(-1) >= 0; }, 3000))
        << "the quick result is shown without waiting for the slow one";
    EXPECT_EQ(a->latencyMs, previous);
    queue.release();
    runTask(std::move(remeasure));
    EXPECT_GE(a->latencyMs.value_or(-1), 0);
    for (const auto &[shownA, shownB] : notified)
        EXPECT_NE(shownA, -1) << "never a time-out on show for a location that answers";
}
