// Latency against real QUIC servers: the sing-box Hysteria2 and TUIC inbounds, and a
// Hysteria2 one with Salamander obfuscation, on loopback ports where no TCP listener waits.
// Run only inside a private network namespace (in-netns.sh): there nothing but loopback
// exists, so the unreachable cases meet no route and no name server.

#include "probes/latency.h"

#include "runtask.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;
using Outcome = Latency::Outcome;

namespace {

// A UDP (and TCP) port on loopback nobody uses now.
quint16 freePort()
{
    for (;;) {
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0))
            return 0;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost, udp.localPort()))
            return udp.localPort();
    }
}

class RealQuicServers : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess server;
    QByteArray log;
    quint16 hysteria2 = 0, tuic = 0, obfuscated = 0;

    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("VELMORA_IN_NETNS").isEmpty()) << "run me through in-netns.sh";
        const QString singBox = qEnvironmentVariable("VELMORA_SINGBOX_BIN");
        ASSERT_TRUE(QFile::exists(singBox)) << singBox.toStdString();
        // A self-signed certificate for the servers' TLS.
        const QString cert = dir.filePath(QStringLiteral("server.crt")), key = dir.filePath(QStringLiteral("server.key"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=latency.velmora.test")});
        ASSERT_TRUE(openssl.waitForFinished(20000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();

        hysteria2 = freePort();
        tuic = freePort();
        obfuscated = freePort();
        ASSERT_TRUE(hysteria2 && tuic && obfuscated);
        const Json tls = {{"enabled", true}, {"certificate_path", cert.toStdString()}, {"key_path", key.toStdString()}, {"alpn", {"h3"}}};
        const Json config = {
            {"log", {{"level", "info"}}},
            {"inbounds",
             {{{"type", "hysteria2"}, {"listen", "127.0.0.1"}, {"listen_port", hysteria2}, {"users", {{{"password", "pw"}}}}, {"tls", tls}},
              {{"type", "tuic"},
               {"listen", "127.0.0.1"},
               {"listen_port", tuic},
               {"users", {{{"uuid", "6e2a6c2c-5b1e-4c4b-9f5e-1d1a2b3c4d5e"}, {"password", "pw"}}}},
               {"tls", tls}},
              {{"type", "hysteria2"},
               {"listen", "127.0.0.1"},
               {"listen_port", obfuscated},
               {"obfs", {{"type", "salamander"}, {"password", "obfs-pw"}}},
               {"users", {{{"password", "pw"}}}},
               {"tls", tls}}}},
            {"outbounds", {{{"type", "direct"}}}},
        };
        QFile file(dir.filePath(QStringLiteral("server.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        server.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&server, &QProcess::readyRead, &server, [this] { log += server.readAll(); });
        server.start(singBox, {QStringLiteral("run"), QStringLiteral("-c"), file.fileName()});
        ASSERT_TRUE(server.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return log.contains("sing-box started") || server.state() == QProcess::NotRunning; }, 15000) &&
                    server.state() == QProcess::Running)
            << log.toStdString();
    }
    void TearDown() override
    {
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    static Endpoint endpoint(const char *type, const char *host, quint16 port, Json extra = Json::object())
    {
        Json outbound = {{"type", type}, {"server", host}, {"server_port", port}};
        outbound.update(extra);
        return Endpoint(QStringLiteral("netns-%1").arg(QLatin1String(type)), outbound);
    }
    static QCoro::Task<std::vector<Latency>> measureAll(std::vector<Endpoint> endpoints)
    {
        std::vector<QCoro::Task<Latency>> running;
        for (Endpoint &e : endpoints)
            running.push_back(measureLatency(std::move(e)));
        std::vector<Latency> results;
        for (auto &task : running)
            results.push_back(co_await std::move(task));
        co_return results;
    }
};

} // namespace

TEST_F(RealQuicServers, QuicServersAnswerTheVersionProbeInMilliseconds)
{
    const Json obfs = {{"obfs", {{"type", "salamander"}, {"password", "obfs-pw"}}}};
    const struct {
        const char *what;
        Endpoint endpoint;
        Outcome outcome;
    } cases[] = {
        {"hysteria2", endpoint("hysteria2", "127.0.0.1", hysteria2), Outcome::Answered},
        {"tuic", endpoint("tuic", "127.0.0.1", tuic), Outcome::Answered},
        {"hysteria2 with Salamander", endpoint("hysteria2", "127.0.0.1", obfuscated, obfs), Outcome::NoAnswer},
        {"a TCP protocol on Hysteria2's port", endpoint("trojan", "127.0.0.1", hysteria2), Outcome::Refused},
        // Only loopback exists here: no route anywhere else, and no name server.
        {"trojan to an address without a route", endpoint("trojan", "10.213.77.1", 443), Outcome::Unreachable},
        {"hysteria2 to an address without a route", endpoint("hysteria2", "10.213.77.1", 443), Outcome::Unreachable},
        {"a name that does not resolve", endpoint("hysteria2", "latency.velmora.invalid", 443), Outcome::Unreachable},
    };
    std::vector<Endpoint> endpoints;
    for (const auto &c : cases)
        endpoints.push_back(c.endpoint);
    const std::vector<Latency> results = runTask(measureAll(endpoints));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(int(results[i].outcome), int(cases[i].outcome)) << cases[i].what << "\n" << log.toStdString();
        if (cases[i].outcome == Outcome::Answered) {
            EXPECT_GE(results[i].ms, 0) << cases[i].what;
        }
    }
}
