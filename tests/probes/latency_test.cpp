// Latency measured against real sockets on this machine's loopback: each protocol on its own
// transport and port, and each way a measurement ends.

#include "probes/latency.h"

#include "quicresponder.h"
#include "runtask.h"

#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using velmora::test::QuicResponder;
using velmora::test::runTask;
using Outcome = Latency::Outcome;

namespace {

// Members of extra are merged over the base ones, so a row can add a member, as the obfs rows do,
// or replace one: {"server_port": "443"} turns the numeric port 1 into text.
Endpoint endpoint(const char *type, quint16 port, Json extra = Json::object())
{
    Json outbound = {{"type", type}, {"server", "127.0.0.1"}, {"server_port", port}};
    outbound.update(extra);
    return Endpoint(QStringLiteral("lo-%1").arg(QLatin1String(type)), outbound);
}

// A port on which nothing listens, on TCP and UDP alike.
quint16 closedPort()
{
    // Listening without naming a port lets the system choose a free one. TCP and UDP number their
    // ports separately, so the UDP bind then checks that the same number is free there too. Both
    // sockets are gone when the function returns, which leaves the number without a listener.
    QTcpServer tcp;
    EXPECT_TRUE(tcp.listen(QHostAddress::LocalHost));
    const quint16 port = tcp.serverPort();
    tcp.close();
    QUdpSocket udp;
    EXPECT_TRUE(udp.bind(QHostAddress::LocalHost, port)) << "UDP port " << port << " is taken";
    return port;
}

// The endpoints come by value because a coroutine keeps its parameters in its own frame, where
// they outlive the caller's statement. A QCoro task starts running when it is called, so the first
// loop sets the measurements going together, and the second collects them in input order, which
// keeps result i with endpoint i.
QCoro::Task<std::vector<Latency>> measureAll(std::vector<Endpoint> endpoints)
{
    std::vector<QCoro::Task<Latency>> running;
    for (Endpoint &e : endpoints)
        running.push_back(measureLatency(std::move(e)));
    std::vector<Latency> results;
    for (auto &task : running)
        results.push_back(co_await std::move(task));
    co_return results;
}

} // namespace

TEST(Latency, EachProtocolIsTimedOnItsOwnTransportAndEachEndingHasItsOutcome)
{
    // This listener never writes a byte, so Answered for the TCP types rests on the connection
    // alone.
    QTcpServer tcpListener;
    ASSERT_TRUE(tcpListener.listen(QHostAddress::LocalHost));
    QUdpSocket silentUdp; // bound, never answers
    ASSERT_TRUE(silentUdp.bind(QHostAddress::LocalHost, 0));
    QuicResponder quic(QuicResponder::Mode::Negotiate);
    QuicResponder lossy(QuicResponder::Mode::SkipFirst);
    QuicResponder notQuic(QuicResponder::Mode::SameIds);
    // Chosen while the TCP listener and the silent socket hold their ports, so it cannot coincide
    // with either.
    const quint16 closed = closedPort();
    const Json obfs = {{"obfs", {{"type", "salamander"}, {"password", "o"}}}};

    const struct {
        const char *what;
        Endpoint endpoint;
        Outcome outcome;
    } cases[] = {
        {"vless to a TCP listener", endpoint("vless", tcpListener.serverPort()), Outcome::Answered},
        {"shadowsocks to a TCP listener", endpoint("shadowsocks", tcpListener.serverPort()), Outcome::Answered},
        {"trojan to a closed TCP port", endpoint("trojan", closed), Outcome::Refused},
        {"vmess where only UDP is bound", endpoint("vmess", silentUdp.localPort()), Outcome::Refused},
        {"hysteria2 to a QUIC server", endpoint("hysteria2", quic.port()), Outcome::Answered},
        {"tuic to a QUIC server", endpoint("tuic", quic.port()), Outcome::Answered},
        {"hysteria2 whose first datagram is lost", endpoint("hysteria2", lossy.port()), Outcome::Answered},
        {"hysteria2 answered without our ids", endpoint("hysteria2", notQuic.port()), Outcome::TimedOut},
        {"hysteria2 to a closed UDP port (ICMP)", endpoint("hysteria2", closed), Outcome::Refused},
        {"tuic where only TCP listens", endpoint("tuic", tcpListener.serverPort()), Outcome::Refused},
        {"hysteria2 to a silent UDP socket", endpoint("hysteria2", silentUdp.localPort()), Outcome::TimedOut},
        {"obfuscated hysteria2 that stays silent", endpoint("hysteria2", silentUdp.localPort(), obfs), Outcome::NoAnswer},
        {"obfuscated hysteria2 on a closed port", endpoint("hysteria2", closed, obfs), Outcome::Refused},
        {"a port that is not a number", endpoint("vless", 1, {{"server_port", "443"}}), Outcome::Unreachable},
        {"port 0", endpoint("hysteria2", 0), Outcome::Unreachable},
        {"no server", Endpoint(QStringLiteral("none"), Json{{"type", "vless"}, {"server_port", 443}}), Outcome::Unreachable},
    };
    std::vector<Endpoint> endpoints;
    for (const auto &c : cases)
        endpoints.push_back(c.endpoint);
    // All at once, as the picker measures: each within its own limit.
    const std::vector<Latency> results = runTask(measureAll(endpoints));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(int(results[i].outcome), int(cases[i].outcome)) << cases[i].what;
        // The time is checked only for an answer. Zero is allowed because a reply over loopback
        // can arrive within the first millisecond.
        if (cases[i].outcome == Outcome::Answered) {
            EXPECT_GE(results[i].ms, 0) << cases[i].what;
        }
    }
    // The first datagram goes unanswered here, so the Answered row for this port depends on at
    // least one more being sent.
    EXPECT_GE(lossy.received(), 2) << "the probe is sent again";
    EXPECT_GE(notQuic.received(), 3) << "a reply without our ids does not end the measurement";
}
