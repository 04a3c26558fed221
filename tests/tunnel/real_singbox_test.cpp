// The runner with the real sing-box, in both attachment modes. Run only inside a private
// network namespace (in-netns.sh): TUN mode creates an interface and routes, and the local
// proxy mode sets the desktop proxy (GSETTINGS_BACKEND=memory keeps that in memory).

#include "tunnel/configbuilder.h"
#include "connection/connection.h"
#include "core/failure.h"
#include "platform/platform.h"
#include "runtask.h"
#include "catalogue/sharelink.h"
#include "tunnel/singboxrunner.h"

#include <QDir>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// Each test gets its own fixture object, and with it a new temporary folder, runner, reset count
// and output, so nothing carries over from one test to the next.
class RealSingBox : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int resets = 0;
    std::unique_ptr<SingBoxRunner> runner;
    QString output; // sing-box's lines since the last start

    void SetUp() override
    {
        // Stops before a runner exists, so that no test touches the interfaces, routes or proxy of
        // the machine itself. A variable that is set but empty counts as missing too.
        ASSERT_FALSE(qEnvironmentVariable("VELMORA_IN_NETNS").isEmpty()) << "run me through in-netns.sh";
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(QStringLiteral("work"));
        setup.executable = qEnvironmentVariable("VELMORA_SINGBOX_BIN");
        setup.assetsFolder = qEnvironmentVariable("VELMORA_ASSETS_DIR");
        // Counts the call and then does the real reset. The count goes up before the co_await, so
        // resets == 1 says that a reset has begun, not that it has finished.
        setup.resetSystemProxy = [this]() -> QCoro::Task<> {
            ++resets;
            co_await platform::resetSystemProxy();
        };
        runner = std::make_unique<SingBoxRunner>(setup);
        // No context object is given, so both connections last as long as the runner. They write
        // into the fixture's output, which must therefore exist whenever the runner can still
        // emit.
        QObject::connect(runner.get(), &SingBoxRunner::lineReceived, [this](const QString &line) { output += line + u'\n'; });
        QObject::connect(runner.get(), &SingBoxRunner::outputCleared, [this] { output.clear(); });
    }
    void TearDown() override { runTask(runner->stop()); }

    static QString config(DesktopNet net, ProxyMode mode)
    {
        // Both links are dereferenced without a check, so they must stay parseable. Nothing has to
        // answer at their address: these tests look at the process, its ports and its interface,
        // not at traffic through a server.
        const QList<Endpoint> endpoints{*parseShareLink(u"trojan://pw@127.0.0.1:9?insecure=1#lo-trojan"),
                                        *parseShareLink(u"hy2://pw@127.0.0.1:9?insecure=1#lo-hy2")};
        return buildSingBoxConfig({.endpoints = endpoints,
                                   .desktopNet = net,
                                   .proxyMode = mode,
                                   .connectivityCheckUrl = QStringLiteral("https://127.0.0.1:9/generate_204"),
                                   .setSystemProxy = platform::canSetSystemProxy()})
            .text;
    }
    // Connects directly, because a proxy set for the application or desktop would otherwise answer
    // in place of the port. True means only that the TCP connection was accepted, not that
    // anything was carried. It blocks for up to two seconds.
    static bool accepts(quint16 port)
    {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(2000);
    }
};

} // namespace

TEST_F(RealSingBox, LocalProxyModeStartsListensAndStops)
{
    runTask(runner->start(config(DesktopNet::SystemProxy, ProxyMode::Smart), DesktopNet::SystemProxy));
    EXPECT_EQ(runner->state(), RunnerState::Running);
    EXPECT_TRUE(output.contains("sing-box started"));
    EXPECT_TRUE(accepts(20780)) << "the local proxy";
    EXPECT_TRUE(accepts(20801)) << "the second test inbound";
    runTask(runner->stop());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    // Counted over start and stop together, and read before TearDown calls stop() a second time.
    EXPECT_EQ(resets, 1);
    // Asked once, without waiting: when the task of stop() ends, the port must already be closed.
    EXPECT_FALSE(accepts(20780));
}

TEST_F(RealSingBox, TunModeCreatesTheInterfaceWhileRunning)
{
    runTask(runner->start(config(DesktopNet::Tun, ProxyMode::Secure), DesktopNet::Tun));
    EXPECT_TRUE(QNetworkInterface::interfaceFromName(QStringLiteral("Velmora")).isValid());
    EXPECT_TRUE(accepts(20800));
    runTask(runner->stop());
    // Waited for, not asked once, so the interface may disappear a little after stop() has ended.
    EXPECT_TRUE(waitUntil([] { return !QNetworkInterface::interfaceFromName(QStringLiteral("Velmora")).isValid(); }));
}

TEST_F(RealSingBox, APortInUseFailsTheStartWithSingBoxsOwnLine)
{
    // Holds the port until the end of the test, so sing-box cannot bind it however long the start
    // takes.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 20780));
    try {
        runTask(runner->start(config(DesktopNet::SystemProxy, ProxyMode::Secure), DesktopNet::SystemProxy));
        // FAIL() returns from the test and does not throw a Failure, so the handler below cannot
        // swallow it.
        FAIL() << "started although the port is taken";
    } catch (const Failure &failure) {
        EXPECT_TRUE(failure.message().contains("FATAL") || failure.message().contains("ERROR")) << failure.what();
        EXPECT_TRUE(failure.message().contains("address already in use")) << failure.what();
    }
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
}

TEST_F(RealSingBox, AKilledSingBoxIsNoticedAndTheLocalProxyReset)
{
    runTask(runner->start(config(DesktopNet::SystemProxy, ProxyMode::Secure), DesktopNet::SystemProxy));
    // Created after the start, so it counts only what follows the kill.
    QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
    QFile pidFile(QDir(runner->setup().workingFolder).filePath(QStringLiteral("sing-box.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    ::kill(pid_t(pidFile.readAll().toLongLong()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return died.count() == 1; }));
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    // SIGKILL leaves sing-box no chance to put the proxy back itself, so the runner has to. The
    // reset is a task of its own that may begin after the signal, hence a second wait.
    EXPECT_TRUE(waitUntil([&] { return resets == 1; })) << "the system proxy is put back at once";
}

// A sing-box that hangs still exists, so asking whether it runs is not enough: the watch
// also asks its local proxy, and ends a tunnel that stopped answering.
TEST_F(RealSingBox, AHungSingBoxIsNoticedAndStopped)
{
    // Connection takes a shared_ptr, but the fixture's unique_ptr already deletes the runner. The
    // empty deleter prevents a second delete, and both locals are gone before TearDown uses the
    // runner.
    const std::shared_ptr<SingBoxRunner> shared(runner.get(), [](SingBoxRunner *) {}); // the fixture owns it
    Connection connection(shared, [] { return QDateTime::currentDateTimeUtc(); }, [] { return DesktopNet::Tun; });
    // This tunnel's server is a closed port, so it carries nothing: only the process watch is
    // judged here, the traffic check waits an hour.
    connection.setTimings({.checkEvery = std::chrono::hours(1)});
    const QList<Endpoint> endpoints{*parseShareLink(u"trojan://pw@127.0.0.1:9?insecure=1#lo-trojan")};
    const TunnelPlan plan{.endpoints = endpoints, .proxyMode = ProxyMode::Secure,
                          .connectivityCheckUrl = QStringLiteral("https://127.0.0.1:9/generate_204")};
    runTask(connection.start(plan));
    ASSERT_EQ(connection.status(), VpnStatus::Connected);
    qint64 pid = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Names in /proc that are not numbers convert to 0 and are skipped before anything is
        // opened. The config path lies in this test's temporary folder, so another sing-box on the
        // machine does not match.
        if (entry.toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(runner->configPath().toUtf8()))
            pid = entry.toLongLong();
    }
    // Must hold before the signals below: kill() with pid 0 would reach the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // Shows that the watch does not end a healthy tunnel. If its checks failed here too, two
    // misses would already have changed the status, and the later change would prove nothing about
    // the hang.
    QTest::qWait(7000); // two checks
    EXPECT_EQ(connection.status(), VpnStatus::Connected) << "a working tunnel answers";
    ::kill(pid_t(pid), SIGSTOP);
    // Two checks three seconds apart miss, then the stop waits out its limit and kills it.
    EXPECT_TRUE(waitUntil([&] { return connection.status() != VpnStatus::Connected; }, 20000));
    EXPECT_EQ(connection.status(), VpnStatus::Error);
    EXPECT_EQ(connection.statusMessage(), QStringLiteral("Tunnel stopped: sing-box stopped responding"));
    EXPECT_FALSE(runner->hasProcess());
    const bool gone = !platform::isProcessRunningWith(pid, runner->configPath());
    // EXPECT, not ASSERT, because the test must go on to the SIGCONT below when the process is
    // still there.
    EXPECT_TRUE(gone) << "the hung process is ended";
    if (!gone)
        ::kill(pid_t(pid), SIGCONT); // nothing stays stopped behind the test
}
