// The protocol test through stand-in local proxies on 127.0.0.1:20800 + i (loopback only),
// the verdict table, and the latency measurement against loopback ports.

#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "probes/protocolprober.h"
#include "catalogue/catalogue.h"
#include "core/localports.h"
#include "platform/platform.h"
#include "probes/probes.h"
#include "fullqueue.h"
#include "standinproxy.h"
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
using velmora::test::StandInProxy;
using velmora::test::runTask;
using velmora::test::waitUntil;

TEST(ProbeVerdict, FollowsWhatWorkedAndWhatFailedByEndpointType)
{
    const ProbeResult ok = ProbeResult::ok(80);
    const ProbeResult reset = ProbeResult::failed(ProbeResult::Reason::Reset, QStringLiteral("Connection closed"));
    const ProbeResult timedOut = ProbeResult::failed(ProbeResult::Reason::TimedOut);
    struct Case {
        const char *name;
        ProbeResults results;
        ProbeVerdict verdict;
    };
    // VLESS and Trojan are the family whose failures count as blocking. With Hysteria2 working, a
    // timed-out VLESS gives Hysteria2OverBlocked, while a reset VMess leaves AllWell. Without
    // Hysteria2 in the list, one reset among the family is enough for TcpReset: VLESS timed out
    // and Trojan reset still gives it. A reset of Shadowsocks or TUIC alone gives NothingReached.
    const Case cases[] = {
        {"hysteria2 over blocked TCP", {{"hk1-hy2", "hysteria2", ok}, {"hk1-vless", "vless", timedOut}}, ProbeVerdict::Hysteria2OverBlocked},
        {"hysteria2 alone", {{"hk1-hysteria", "hysteria2", ok}, {"x", "vmess", reset}}, ProbeVerdict::AllWell},
        {"a TCP protocol works", {{"a-vless", "vless", ok}, {"b-trojan", "trojan", reset}}, ProbeVerdict::AllWell},
        {"TCP reset", {{"a-vless", "vless", timedOut}, {"b-trojan", "trojan", reset}}, ProbeVerdict::TcpReset},
        // Hysteria2 failing too: the server is down, and moving to Hysteria2 would not help.
        {"every protocol fails", {{"a-hy2", "hysteria2", timedOut}, {"b-trojan", "trojan", reset}}, ProbeVerdict::NothingReached},
        // The tunnel's own local proxy says 502 when its endpoint could not reach the server.
        {"502 from the local proxy is a failure", {{"a-hy2", "hysteria2", ok}, {"b-vless", "vless", ProbeResult::http(502)}},
         ProbeVerdict::Hysteria2OverBlocked},
        {"502 everywhere", {{"a-hy2", "hysteria2", ProbeResult::http(502)}, {"b-vless", "vless", ProbeResult::http(502)}},
         ProbeVerdict::NothingReached},
        {"an answer is no network failure", {{"a-vless", "vless", ProbeResult::http(503)}}, ProbeVerdict::NothingReached},
        // The type decides, never the tag: a provider's names say nothing.
        {"names say nothing", {{"Tokyo-01", "hysteria2", ok}, {"Tokyo-02", "trojan", reset}}, ProbeVerdict::Hysteria2OverBlocked},
        {"every TCP protocol reset under plain names", {{"Tokyo-01", "vless", reset}, {"Tokyo-02", "trojan", reset}}, ProbeVerdict::TcpReset},
        {"a misleading tag", {{"hy2-over-tuic", "tuic", ok}, {"hk1-vless", "vless", timedOut}}, ProbeVerdict::AllWell},
        {"other types are neither family", {{"ss-trojan-backup", "shadowsocks", reset}, {"tuic-1", "tuic", reset}}, ProbeVerdict::NothingReached},
        {"one TCP protocol among others", {{"vmess-1", "vmess", reset}, {"b-trojan", "trojan", reset}}, ProbeVerdict::TcpReset},
        // A failure whose text happens to hold "OK" is a failure.
        {"a failure that says OK", {{"a-hy2", "hysteria2", ProbeResult::failed(ProbeResult::Reason::Other, QStringLiteral("OK?"))}}, ProbeVerdict::NothingReached},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probeVerdict(c.results), c.verdict) << c.name;

    // AllWell has no text because a good result leaves the status line empty; the fixture's tests
    // below expect an empty message for it.
    EXPECT_TRUE(probeVerdictText(ProbeVerdict::AllWell).isEmpty());
    EXPECT_TRUE(probeVerdictText(ProbeVerdict::Hysteria2OverBlocked).startsWith(u"Connected over Hysteria2. VLESS/Trojan were blocked"));
    EXPECT_EQ(probeVerdictTone(ProbeVerdict::Hysteria2OverBlocked), Tone::Success);
    EXPECT_EQ(probeVerdictTone(ProbeVerdict::TcpReset), Tone::Failure);
    EXPECT_EQ(probeVerdictTone(ProbeVerdict::NothingReached), Tone::Failure);

    // Successes come first, then what is still being tested, then failures, and within each group
    // the given order stays: c and e, then b, then a and d. The types are left empty, so the order
    // can come from the results alone.
    const ProbeResults ordered = orderedProbeResults({{"a", "", reset}, {"b", "", ProbeResult::testing()}, {"c", "", ProbeResult::ok(5)},
                                                      {"d", "", ProbeResult::http(503)}, {"e", "", ProbeResult::ok(9)}});
    QStringList tags;
    for (const ProbeRow &row : ordered)
        tags << row.tag;
    EXPECT_EQ(tags, (QStringList{"c", "e", "b", "a", "d"}));
}

TEST(ProbeResult, TextAndToneComeFromTheValue)
{
    // A failure given without a text takes the words of its reason, as TimedOut does; one with a
    // text shows that text. The last row's text is "OK" and its tone is still Failure, so the tone
    // can't be read off the words.
    const struct {
        ProbeResult result;
        const char *text;
        Tone tone;
    } cases[] = {
        {ProbeResult::ok(143), "OK 143 ms", Tone::Success},
        {ProbeResult::testing(), "testing…", Tone::Secondary},
        {ProbeResult::http(403), "HTTP 403", Tone::Failure},
        {ProbeResult::failed(ProbeResult::Reason::TimedOut), "FAIL: Timed out", Tone::Failure},
        {ProbeResult::failed(ProbeResult::Reason::Refused, QStringLiteral("Connection refused")), "FAIL: Connection refused", Tone::Failure},
        {ProbeResult::failed(ProbeResult::Reason::Other, QStringLiteral("OK")), "FAIL: OK", Tone::Failure},
    };
    for (const auto &c : cases) {
        // The expected texts are UTF-8: the ellipsis in "testing…" would not survive a Latin-1
        // conversion.
        EXPECT_EQ(c.result.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.result.tone(), c.tone) << c.text;
    }
}

namespace {

// Starts every test with a connected controller whose three endpoints are hk1-hy2, sg1-vless and
// sg1-trojan, in that order. The test ports have no listener until a test calls standIns().
class ProbeTest : public ::testing::Test {
protected:
    // Declared before the controller so that it is destroyed after it: the server list, the
    // preferences and the runner's working folder all lie in here.
    QTemporaryDir dir;
    std::unique_ptr<AppController> controller;
    std::vector<std::unique_ptr<StandInProxy>> proxies;
    // As sing-box's watch inbound: the tunnel carries traffic throughout.
    std::unique_ptr<StandInProxy> watch = std::make_unique<StandInProxy>(quint16(kWatchPort), "204");

    void SetUp() override
    {
        std::shared_ptr<SecureStore> store = platform::createSecureStore();
        // An import or account left in the test keyring could bring locations of its own, and the
        // tests below compare the exact rows.
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Smart Location: Hong Kong's Hysteria2, then all of Singapore (it has no Hysteria2).
        f.write("hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.2:443#sg1-vless trojan://p@203.0.113.2:8443#sg1-trojan");
        // Closed before the controller restores, so that the whole list is on disk when it is
        // read.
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
        // Set before connecting, because a child process gets its environment when it is launched.
        qputenv("FAKE_SINGBOX", "started");
        // From here on the controller's own protocol test is due two seconds after the connect. A
        // test that runs longer than that has to let it finish first.
        runTask(controller->connection()->toggleConnection());
        ASSERT_EQ(controller->connection()->status(), VpnStatus::Connected);
    }
    void TearDown() override { runTask(controller->connection()->disconnect()); }
    // The first behaviour goes to port 20800, the next to 20801 and so on, which is the order of
    // the endpoints. The count starts over with each call, so clear proxies before calling it a
    // second time.
    void standIns(std::initializer_list<const char *> behaviours)
    {
        quint16 port = 20800;
        for (const char *behaviour : behaviours)
            proxies.push_back(std::make_unique<StandInProxy>(port++, behaviour));
    }
    QStringList shown() const
    {
        QStringList lines;
        // Keeps the first word of the text only: "OK 143 ms" becomes "OK" and "FAIL: Timed out"
        // becomes "FAIL:". Times differ from run to run and could not be compared.
        for (const ProbeRow &row : controller->prober()->results())
            lines << row.tag + QLatin1Char(' ') + row.result.text().section(QLatin1Char(' '), 0, 0);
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
    // Behaviours are listed by port, the expected rows as displayed. In the first row only port
    // 20801 answers, so sg1-vless moves to the top and the two failures follow in port order.
    const Case cases[] = {
        {{"reset", "204", "reset"}, {"sg1-vless OK", "hk1-hy2 FAIL:", "sg1-trojan FAIL:"}, ""},
        {{"204", "reset", "reset"}, {"hk1-hy2 OK", "sg1-vless FAIL:", "sg1-trojan FAIL:"}, "Connected over Hysteria2."},
        // Hysteria2 fails too: no advice to move to it.
        {{"reset", "reset", "reset"}, {"hk1-hy2 FAIL:", "sg1-vless FAIL:", "sg1-trojan FAIL:"}, "Tunnel is up but no protocol"},
        {{"503", "503", "503"}, {"hk1-hy2 HTTP", "sg1-vless HTTP", "sg1-trojan HTTP"}, "Tunnel is up but no protocol"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdictStart);
        proxies.clear();
        standIns(c.behaviours);
        runTask(controller->prober()->test());
        EXPECT_FALSE(controller->prober()->probing());
        EXPECT_EQ(shown(), c.shown);
        // Every string starts with an empty one, so the startsWith check would accept any message
        // here; a row without a verdict needs its own check.
        if (*c.verdictStart == 0) {
            EXPECT_TRUE(controller->connection()->statusMessage().isEmpty()) << controller->connection()->statusMessage().toStdString();
        } else {
            EXPECT_TRUE(controller->connection()->statusMessage().startsWith(QString::fromUtf8(c.verdictStart))) << controller->connection()->statusMessage().toStdString();
        }
    }
    // These are still the rows of the last case. shown() cuts the text after "HTTP", so the code
    // itself is checked here.
    EXPECT_EQ(controller->prober()->results().last().result.text(), QStringLiteral("HTTP 503"));
}

TEST_F(ProbeTest, ATestCutShortByADisconnectWritesNothing)
{
    standIns({"silent", "silent", "silent"});
    auto test = controller->prober()->test();
    ASSERT_TRUE(controller->prober()->probing());
    runTask(controller->connection()->disconnect());
    // Waiting for the cut-short test to end gives a late write its chance before the checks below
    // look for one.
    runTask(std::move(test));
    // Empty means that the "testing…" rows are gone too, not only that no result was added.
    EXPECT_TRUE(controller->prober()->results().isEmpty());
    EXPECT_EQ(controller->connection()->statusMessage(), QString()) << "no verdict under a disconnected button";
    EXPECT_FALSE(controller->prober()->probing());
}

TEST_F(ProbeTest, ASecondTestReplacesTheRunningOne)
{
    standIns({"silent", "silent", "silent"});
    auto first = controller->prober()->test();
    proxies.clear();
    standIns({"204", "204", "204"});
    runTask(controller->prober()->test());
    // The replaced test is awaited last, so anything it still wrote would overwrite the second
    // one's rows and show up below.
    runTask(std::move(first));
    // Three successes stay in endpoint order, whichever of them answered fastest.
    EXPECT_EQ(shown(), (QStringList{"hk1-hy2 OK", "sg1-vless OK", "sg1-trojan OK"}));
    EXPECT_EQ(controller->connection()->statusMessage(), QString());
}

// 8 s to connect and 10 s for the answer's head: an endpoint that answers after 9 s works,
// one that never answers and one that cannot even be reached fail with a time-out.
TEST_F(ProbeTest, ASlowButWorkingEndpointIsOkAndTheLimitsEndTheOthers)
{
    // The test that follows the connect by two seconds would replace this one: it goes first.
    ASSERT_TRUE(waitUntil([&] { return !controller->prober()->results().isEmpty() && !controller->prober()->probing(); }, 4000));
    // Nine seconds lie between the two limits: more than the 8 s for connecting, less than the 10
    // s for the answer. The first endpoint passes only if the connect limit stops counting once
    // the connection is made.
    standIns({"204 after 9 s", "silent"});
    // A closed port would refuse at once; a full queue leaves the connect hanging, which is what
    // the 8 s limit has to end.
    FullQueue unreachable(QHostAddress::LocalHost, 20802);
    // Side by side the three take about 10 s. One after another they would need 9 + 10 + 8 = 27 s,
    // more than is allowed here.
    runTask(controller->prober()->test(), 25000);
    EXPECT_EQ(shown(), (QStringList{"hk1-hy2 OK", "sg1-vless FAIL:", "sg1-trojan FAIL:"}));
    // The index is the place on display, which equals the port order here because the one success
    // is also the first endpoint.
    EXPECT_EQ(controller->prober()->results()[1].result.text(), QStringLiteral("FAIL: Timed out"));
    EXPECT_EQ(controller->prober()->results()[2].result.text(), QStringLiteral("FAIL: Timed out"));
    // Time-outs count as blocked just as resets do, as long as Hysteria2 works.
    EXPECT_TRUE(controller->connection()->statusMessage().startsWith(u"Connected over Hysteria2.")) << controller->connection()->statusMessage().toStdString();
}

// Each location is timed on its first endpoint's own transport and port: Hysteria2 and TUIC
// on UDP, where only a TCP listener waits on their port.
TEST_F(ProbeTest, LatencyIsMeasuredOnEachLocationsOwnTransport)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost));
    QTcpServer openToo;
    ASSERT_TRUE(openToo.listen(QHostAddress(QStringLiteral("127.0.0.5"))));
    // A TCP connect to these ports would succeed, so Refused for Hysteria2 and TUIC shows that
    // they were timed on UDP, where nothing listens.
    QTcpServer tcpOnly3, tcpOnly4; // TCP listeners on the UDP protocols' ports
    ASSERT_TRUE(tcpOnly3.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
    ASSERT_TRUE(tcpOnly4.listen(QHostAddress(QStringLiteral("127.0.0.4"))));
    // Listening once and closing again yields a port number that was free a moment ago, for the
    // location that has to be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Every link has its own loopback address because locations are formed by server; a shared
    // address would leave fewer than five.
    const QString text = QStringLiteral("vless://u@127.0.0.1:%1#a-vless trojan://p@127.0.0.2:%2#b-trojan hy2://p@127.0.0.3:%3#c-hy2 "
                                        "tuic://u:p@127.0.0.4:%4#d-tuic ss://YWVzLTI1Ni1nY206cA@127.0.0.5:%5#e-ss")
                             .arg(open.serverPort())
                             .arg(closedPort)
                             .arg(tcpOnly3.serverPort())
                             .arg(tcpOnly4.serverPort())
                             .arg(openToo.serverPort());
    // The next controller gets the same runner through the copied environment, so the tunnel is
    // ended while its own controller still exists.
    runTask(controller->connection()->disconnect());
    QFile f(dir.filePath(QStringLiteral("servers.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    // A copy, because assigning the new controller destroys the old one and its environment with
    // it. A new controller is needed for the rewritten list to be read by restore().
    AppEnvironment env = controller->environment();
    controller = std::make_unique<AppController>(env);
    runTask(controller->restore());
    runTask(controller->prober()->measureLatencies(controller->catalogue()->locations()));
    const LocationList &locations = controller->catalogue()->locations();
    ASSERT_EQ(locations.size(), 5);
    using Outcome = Latency::Outcome;
    // In the order of the links, a to e: only the open TCP ports of VLESS and Shadowsocks answer.
    const Outcome expected[] = {Outcome::Answered, Outcome::Refused, Outcome::Refused, Outcome::Refused, Outcome::Answered};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(locations[i]->latency) << locations[i]->id.toStdString();
        EXPECT_EQ(locations[i]->latency->outcome, expected[i]) << locations[i]->id.toStdString();
    }
}

// A re-measure leaves each location's last value on show until its own measurement ends,
// and shows each result as it arrives, not all of them at the end.
TEST_F(ProbeTest, ARemeasureShowsThePreviousLatencyUntilItsOwnResultArrives)
{
    QTcpServer slow; // fast at first, later unanswered until released
    ASSERT_TRUE(slow.listen(QHostAddress(QStringLiteral("127.0.0.31"))));
    QTcpServer fast; // nothing listens at first, later it answers at once
    ASSERT_TRUE(fast.listen(QHostAddress(QStringLiteral("127.0.0.32"))));
    // The port is noted and given up, so the first measurement is refused; the same port is opened
    // again before the second.
    const quint16 fastPort = fast.serverPort();
    fast.close();
    runTask(controller->connection()->disconnect());
    QFile f(dir.filePath(QStringLiteral("servers.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("vless://u@127.0.0.31:%1#a-vless\nvless://u@127.0.0.32:%2#b-vless\n").arg(slow.serverPort()).arg(fastPort).toUtf8());
    f.close();
    AppEnvironment env = controller->environment();
    controller = std::make_unique<AppController>(env);
    runTask(controller->restore());
    ASSERT_EQ(controller->catalogue()->locations().size(), 2);
    const LocationPtr a = controller->catalogue()->locations()[0], b = controller->catalogue()->locations()[1];
    // The full queue below is put on a's address, so a has to be the location on 127.0.0.31.
    ASSERT_EQ(a->endpoints.first().server(), QStringLiteral("127.0.0.31"));

    runTask(controller->prober()->measureLatencies(controller->catalogue()->locations()));
    // Copied by value, as the location's own field is replaced when the second measurement ends.
    const std::optional<Latency> previous = a->latency;
    ASSERT_TRUE(previous && previous->outcome == Latency::Outcome::Answered);
    ASSERT_EQ(b->latency, Latency::failed(Latency::Outcome::Refused));

    // The listener goes first, since the full queue takes over its address and port. From then on
    // a connect to a hangs until release().
    slow.close();
    FullQueue queue(QHostAddress(QStringLiteral("127.0.0.31")), quint16(a->endpoints.first().serverPort()));
    ASSERT_TRUE(fast.listen(QHostAddress(QStringLiteral("127.0.0.32")), fastPort));
    std::vector<std::pair<std::optional<Latency>, std::optional<Latency>>> notified;
    // Declared after the vector it guards, so it is destroyed first and takes the connection with
    // it. The disconnect in TearDown can then no longer call a lambda whose locals are gone.
    QObject listening;
    QObject::connect(controller.get(), &AppController::changed, &listening, [&] { notified.emplace_back(a->latency, b->latency); });
    const auto answered = [](const std::optional<Latency> &latency) { return latency && latency->outcome == Latency::Outcome::Answered; };
    // Started but not awaited, so that the values can be looked at while a is still being
    // measured.
    auto remeasure = controller->prober()->measureLatencies(controller->catalogue()->locations());
    EXPECT_EQ(a->latency, previous) << "shown while its measurement runs";
    EXPECT_EQ(b->latency, Latency::failed(Latency::Outcome::Refused));
    ASSERT_TRUE(waitUntil([&] { return !notified.empty() && answered(notified.back().second); }, 3000))
        << "the quick result is shown without waiting for the slow one";
    EXPECT_EQ(a->latency, previous);
    // Lets the waiting connect through, so a ends with an answer and not a time-out.
    queue.release();
    runTask(std::move(remeasure));
    EXPECT_TRUE(answered(a->latency));
    // Goes through what was on show at every notification. An empty latency fails too, so blanking
    // the old value during the measurement would be caught.
    for (const auto &[shownA, shownB] : notified)
        EXPECT_TRUE(answered(shownA)) << "never a failure on show for a location that answers";
}
