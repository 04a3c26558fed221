// Controller benchmarks, whole-process timing (run inside tests/tunnel/in-netns.sh with
// VELMORA_FORCE_PROXY=1 and GSETTINGS_BACKEND=memory):
//   tap to connected: AppController::toggleConnection until connected, against the runner
//     alone starting the same configuration;
//   protocol test over 4 endpoints (stand-in proxies answering 204 on the first 4 test ports),
//     against 4 parallel `curl -x` calls through the same proxies;
//   measureLatencies over 50 loopback locations, against a plain loop of 50 connects.
//
//   velmora-connect-bench SING_BOX [RUNS]

#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "probes/protocolprober.h"
#include "catalogue/catalogue.h"
#include "tunnel/configbuilder.h"
#include "core/localports.h"
#include "memorysecurestore.h"
#include "runtask.h"
#include "core/securestore.h"
#include "catalogue/sharelink.h"
#include "tunnel/singboxrunner.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. The vector
// must not be empty. With 21 samples it returns index 10, the true middle; with an even count it
// returns the upper of the two middle ones, such as index 2 of 4.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Answers every proxied request itself with 204.
class Answers204 : public QTcpServer {
public:
    // Takes every waiting connection on each signal, since several can arrive before the slot
    // runs. Each socket is the context of its own handler, so the handler goes away with the
    // socket.
    explicit Answers204(quint16 port)
    {
        listen(QHostAddress::LocalHost, port);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n")) {
                        // A 204 has no body, so the headers alone complete the answer.
                        // disconnectFromHost() then sends what is still buffered before it closes.
                        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                });
        });
    }
};

// One folder serves as assets folder, holds the preferences and contains the runner's working
// folder, so each benchmark part passes its own. The server list and rule sets are written before
// the controller is made, and restore() has finished by the time it is returned.
std::unique_ptr<AppController> controllerFor(const QString &folder, const QByteArray &servers, const QString &singBox)
{
    QFile file(QDir(folder).filePath(QStringLiteral("servers.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(servers);
    file.close();
    // The rule sets beside the benchmark, as beside the app.
    QDir(folder).mkpath(QStringLiteral("rules"));
    for (const char *name : {"geosite-cn.srs", "geoip-cn.srs"})
        QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/rules/") + QLatin1String(name)),
                    QDir(folder).filePath(QStringLiteral("rules/") + QLatin1String(name)));
    SingBoxRunner::Setup setup;
    setup.workingFolder = QDir(folder).filePath(QStringLiteral("work"));
    setup.executable = singBox;
    setup.assetsFolder = folder;
    AppEnvironment env;
    env.preferencesFile = QDir(folder).filePath(QStringLiteral("preferences.json"));
    env.assetsFolder = folder;
    env.secureStore = std::make_shared<velmora::test::MemorySecureStore>();
    env.runner = std::make_shared<SingBoxRunner>(setup);
    // Fixes the mode instead of detecting it, so the timings do not depend on what the computer
    // allows. The mode, the check URL and the setSystemProxy value must stay equal to those given
    // to buildSingBoxConfig in main(), or the first comparison would time two different
    // configurations.
    env.chooseDesktopNet = [] { return DesktopNet::SystemProxy; };
    env.setSystemProxy = false;
    env.connectivityCheckUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
    auto controller = std::make_unique<AppController>(env);
    velmora::test::runTask(controller->restore());
    return controller;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The first argument is the program's own name, so two entries mean that SING_BOX was given.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: velmora-connect-bench SING_BOX [RUNS]\n");
        return 2;
    }
    const QString singBox = args[1];
    // The default is odd, which makes the median a single middle sample.
    const int runs = args.value(2, QStringLiteral("21")).toInt();
    QTemporaryDir dir;

    // Tap to connected, against the runner alone.
    {
        auto controller = controllerFor(dir.path(), "trojan://pw@127.0.0.1:9#lo-trojan", singBox);
        const QList<Endpoint> endpoints{*parseShareLink(u"trojan://pw@127.0.0.1:9#lo-trojan")};
        // Built once, outside the timed loop, so the runner's time covers only the start itself.
        // Whatever the controller does besides starting the runner then shows up as its overhead.
        const QString config =
            buildSingBoxConfig({.endpoints = endpoints,
                                .desktopNet = DesktopNet::SystemProxy,
                                .proxyMode = ProxyMode::Smart,
                                .connectivityCheckUrl = QStringLiteral("http://127.0.0.1:9/generate_204"),
                                .setSystemProxy = false})
                .text;
        std::vector<double> tap, alone;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            velmora::test::runTask(controller->connection()->toggleConnection());
            // Nanoseconds to milliseconds: 2,500,000 ns is stored as 2.5.
            tap.push_back(timer.nsecsElapsed() / 1e6);
            // Runs after the sample is taken and before the timer restarts, so it counts in
            // neither figure. Both halves use the same runner, which has to be stopped before the
            // next start.
            velmora::test::runTask(controller->connection()->disconnect());
            timer.restart();
            velmora::test::runTask(controller->environment().runner->start(config, DesktopNet::SystemProxy));
            alone.push_back(timer.nsecsElapsed() / 1e6);
            velmora::test::runTask(controller->environment().runner->stop());
        }
        // The overhead is the difference between the two medians, not the median of the
        // differences per run.
        std::printf("tap to connected: %.1f ms, runner alone %.1f ms, controller overhead %.1f ms (median of %d; target <= 15 ms)\n",
                    median(tap), median(alone), median(tap) - median(alone), runs);
    }

    // Protocol test over 4 endpoints against 4 parallel curl calls.
    {
        // A fresh folder, so this part does not pick up preferences saved by the first one.
        QTemporaryDir folder;
        auto controller = controllerFor(folder.path(),
                                        "trojan://p@127.0.0.1:9#a-trojan vless://u@127.0.0.1:9#b-vless "
                                        "trojan://p@127.0.0.1:9#c-trojan vless://u@127.0.0.1:9#d-vless",
                                        singBox);
        // The controller connects first, and the runner is then stopped directly, without calling
        // disconnect() on the controller.
        velmora::test::runTask(controller->connection()->toggleConnection());
        velmora::test::runTask(controller->environment().runner->stop()); // the stand-ins take its ports
        std::vector<std::unique_ptr<Answers204>> proxies;
        for (quint16 port = kFirstTestPort; port < kFirstTestPort + 4; ++port)
            proxies.push_back(std::make_unique<Answers204>(port));
        std::vector<double> test, curl;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            velmora::test::runTask(controller->prober()->test());
            test.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            // The lambda captures nothing, so the coroutine does not depend on the closure object
            // staying alive while it is suspended.
            velmora::test::runTask([]() -> QCoro::Task<> {
                // Waited for on the event loop: the stand-in proxies answer on this thread.
                std::vector<std::unique_ptr<QProcess>> calls;
                for (int p = 0; p < 4; ++p) {
                    auto call = std::make_unique<QProcess>();
                    // The URL on port 9 is not contacted, because the proxy named by -x answers by
                    // itself. The time includes starting the curl processes.
                    call->start(QStringLiteral("curl"),
                                {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-x"),
                                 QStringLiteral("http://127.0.0.1:%1").arg(kFirstTestPort + p), QStringLiteral("http://127.0.0.1:9/generate_204")});
                    calls.push_back(std::move(call));
                }
                // All four calls are already running here, so waiting for them in turn takes about
                // as long as the slowest one, not the sum. Each wait gives up after ten seconds.
                for (auto &call : calls)
                    co_await qCoro(call.get()).waitForFinished(std::chrono::seconds(10));
            }());
            curl.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("protocol test, 4 endpoints: %.1f ms, 4 parallel curl -x %.1f ms, ratio %.2f (median of %d; target <= 1.2)\n",
                    median(test), median(curl), median(test) / median(curl), runs);
    }

    // Latency of 50 loopback locations against a plain loop of connects.
    {
        std::vector<std::unique_ptr<QTcpServer>> servers;
        QByteArray links;
        for (int i = 0; i < 50; ++i) {
            auto server = std::make_unique<QTcpServer>();
            const QHostAddress address(QStringLiteral("127.0.1.%1").arg(i + 1));
            server->listen(address);
            links += QStringLiteral("trojan://p@%1:%2#loc%3-trojan\n").arg(address.toString()).arg(server->serverPort()).arg(i).toUtf8();
            servers.push_back(std::move(server));
        }
        QTemporaryDir folder;
        auto controller = controllerFor(folder.path(), links, singBox);
        std::vector<double> measured, plain;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            velmora::test::runTask(controller->prober()->measureLatencies(controller->catalogue()->locations()));
            measured.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            for (const auto &server : servers) {
                QTcpSocket socket;
                // Connects straight to the listener, so that a configured proxy cannot add its own
                // time to the baseline.
                socket.setProxy(QNetworkProxy::NoProxy);
                socket.connectToHost(server->serverAddress(), server->serverPort());
                // Blocks until this connection is made, so the baseline is the sum of 50 connects
                // made one after another.
                socket.waitForConnected(5000);
            }
            plain.push_back(timer.nsecsElapsed() / 1e6);
        }
        // A ratio below 1 means that measuring all the locations took less time than the plain
        // loop.
        std::printf("latency, 50 locations: %.2f ms, plain connect loop %.2f ms, ratio %.2f (median of %d; target <= 1.2)\n",
                    median(measured), median(plain), median(measured) / median(plain), runs);
    }
    return 0;
}
