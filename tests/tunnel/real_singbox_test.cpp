// The runner with the real sing-box, in both attachment modes. Run only inside a private
// network namespace (in-netns.sh): TUN mode creates an interface and routes, and the local
// proxy mode sets the desktop proxy (GSETTINGS_BACKEND=memory keeps that in memory).

#include "tunnel/configbuilder.h"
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

#include <gtest/gtest.h>

#include <signal.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

class RealSingBox : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int resets = 0;
    std::unique_ptr<SingBoxRunner> runner;

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("VELMORA_IN_NETNS").isEmpty()) << "run me through in-netns.sh";
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(QStringLiteral("work"));
        setup.executable = qEnvironmentVariable("VELMORA_SINGBOX_BIN");
        setup.assetsFolder = qEnvironmentVariable("VELMORA_ASSETS_DIR");
        setup.resetSystemProxy = [this]() -> QCoro::Task<> {
            ++resets;
            co_await platform::resetSystemProxy();
        };
        runner = std::make_unique<SingBoxRunner>(setup);
    }
    void TearDown() override { runTask(runner->stop()); }

    static QString config(DesktopNet net, ProxyMode mode)
    {
        const QList<Endpoint> endpoints{*parseShareLink(u"trojan://pw@127.0.0.1:9?insecure=1#lo-trojan"),
                                        *parseShareLink(u"hy2://pw@127.0.0.1:9?insecure=1#lo-hy2")};
        return buildSingBoxConfig({.endpoints = endpoints,
                                   .desktopNet = net,
                                   .proxyMode = mode,
                                   .connectivityCheckUrl = QStringLiteral("https://127.0.0.1:9/generate_204"),
                                   .setSystemProxy = platform::canSetSystemProxy()})
            .text;
    }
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
    EXPECT_TRUE(runner->logText().contains("sing-box started"));
    EXPECT_TRUE(accepts(20780)) << "the local proxy";
    EXPECT_TRUE(accepts(20801)) << "the second test inbound";
    runTask(runner->stop());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(accepts(20780));
}

TEST_F(RealSingBox, TunModeCreatesTheInterfaceWhileRunning)
{
    runTask(runner->start(config(DesktopNet::Tun, ProxyMode::Secure), DesktopNet::Tun));
    EXPECT_TRUE(QNetworkInterface::interfaceFromName(QStringLiteral("Velmora")).isValid());
    EXPECT_TRUE(accepts(20800));
    runTask(runner->stop());
    EXPECT_TRUE(waitUntil([] { return !QNetworkInterface::interfaceFromName(QStringLiteral("Velmora")).isValid(); }));
}

TEST_F(RealSingBox, APortInUseFailsTheStartWithSingBoxsOwnLine)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 20780));
    try {
        runTask(runner->start(config(DesktopNet::SystemProxy, ProxyMode::Secure), DesktopNet::SystemProxy));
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
    QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
    QFile pidFile(QDir(runner->setup().workingFolder).filePath(QStringLiteral("sing-box.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    ::kill(pid_t(pidFile.readAll().toLongLong()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return died.count() == 1; }));
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    EXPECT_TRUE(waitUntil([&] { return resets == 1; })) << "the system proxy is put back at once";
}
