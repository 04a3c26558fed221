#include "probes/latency.h"

#include "platform/platform.h"
#include "probes/quicprobe.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <vector>

namespace velmora {

using namespace std::chrono_literals;

namespace {
constexpr auto kResendEvery = 1000ms;

// How a failed connect or send ended, from Qt's error.
Latency::Outcome outcomeOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Latency::Outcome::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return Latency::Outcome::TimedOut;
    default:
        // HostNotFoundError, NetworkError (no route, host or network unreachable), access
        // refused by the system, and whatever else keeps the connection from being made.
        return Latency::Outcome::Unreachable;
    }
}

// The measurements below wait on one single-shot timer: started with the limit, restarted
// with 0 once the outcome is known, so the coroutine resumes from the event loop and never
// inside one of the socket's own signals (it deletes the socket when it ends).
void settle(std::optional<Latency> &outcome, Latency value, QTimer &wake)
{
    if (outcome)
        return;
    outcome = value;
    wake.start(0);
}

QCoro::Task<Latency> tcpLatency(QString host, quint16 port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    std::optional<Latency> outcome;
    QTimer wake;
    wake.setSingleShot(true);
    QElapsedTimer clock;
    QObject::connect(&socket, &QAbstractSocket::connected, &wake,
                     [&] { settle(outcome, Latency::answered(clock.elapsed()), wake); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake,
                     [&](QAbstractSocket::SocketError error) { settle(outcome, Latency::failed(outcomeOf(error)), wake); });
    clock.start();
    wake.start(limit);
    socket.connectToHost(host, port);
    co_await wake;
    socket.abort();
    co_return outcome.value_or(Latency::failed(Latency::Outcome::TimedOut));
}

QByteArray randomId()
{
    QByteArray id(quic::kProbeIdLength, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(id.data()), id.size() / 4);
    return id;
}

QCoro::Task<Latency> quicLatency(QString host, quint16 port, std::chrono::milliseconds limit)
{
    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    std::optional<Latency> outcome;
    QTimer wake;
    wake.setSingleShot(true);
    QTimer resend;
    QElapsedTimer clock;
    struct Sent {
        QByteArray destinationId, sourceId;
        qint64 at; // ms since the measurement started
    };
    std::vector<Sent> sent;
    bool errorsKept = false;

    const auto send = [&] {
        Sent probe{randomId(), randomId(), clock.elapsed()};
        if (socket.write(quic::versionProbe(probe.destinationId, probe.sourceId)) == quic::kProbeSize)
            sent.push_back(std::move(probe));
    };
    QObject::connect(&socket, &QAbstractSocket::connected, &wake, [&] {
        errorsKept = platform::keepDatagramErrors(socket.socketDescriptor());
        send();
        resend.start(kResendEvery);
    });
    QObject::connect(&resend, &QTimer::timeout, &wake, send);
    QObject::connect(&socket, &QIODevice::readyRead, &wake, [&] {
        bool any = false;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            any = true;
            for (const Sent &probe : sent)
                if (quic::isVersionNegotiation(datagram.data(), probe.destinationId, probe.sourceId))
                    settle(outcome, Latency::answered(clock.elapsed() - probe.at), wake);
        }
        if (any)
            return;
        // Readable without a datagram: an ICMP error came back (Qt has read past it).
        if (const auto error = platform::takeDatagramError(socket.socketDescriptor()))
            settle(outcome,
                   Latency::failed(*error == platform::DatagramError::PortUnreachable ? Latency::Outcome::Refused
                                                                                     : Latency::Outcome::Unreachable),
                   wake);
        else if (!errorsKept)
            settle(outcome, Latency::failed(Latency::Outcome::Refused), wake); // the system cannot say more
        else {
            // Nothing to tell: a read (which finds nothing) turns Qt's read notifications
            // back on for the answers still to come.
            char none[1];
            socket.readDatagram(none, 0);
        }
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, [&](QAbstractSocket::SocketError error) {
        // Reading past an ICMP error is reported as an error of its own kind; only the ones
        // that end a connect or a send say something about the server.
        if (error == QAbstractSocket::HostNotFoundError || error == QAbstractSocket::NetworkError ||
            error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::SocketAccessError)
            settle(outcome, Latency::failed(outcomeOf(error)), wake);
    });
    clock.start();
    wake.start(limit);
    socket.connectToHost(host, port);
    co_await wake;
    resend.stop();
    socket.abort();
    co_return outcome.value_or(Latency::failed(Latency::Outcome::TimedOut));
}
} // namespace

bool usesQuic(const Endpoint &endpoint) { return endpoint.type() == u"hysteria2" || endpoint.type() == u"tuic"; }

bool silentByDesign(const Endpoint &endpoint)
{
    if (endpoint.type() != u"hysteria2")
        return false;
    const auto obfs = endpoint.outbound().find("obfs");
    return obfs != endpoint.outbound().end() && obfs->is_object();
}

QCoro::Task<Latency> measureLatency(Endpoint endpoint, std::chrono::milliseconds limit)
{
    // The outbound's own port (443 when it names none); one that is not a port is unusable.
    const auto portIt = endpoint.outbound().find("server_port");
    const bool portGiven = portIt != endpoint.outbound().end();
    const long long port = !portGiven ? 443 : portIt->is_number_integer() ? portIt->get<long long>() : 0;
    if (endpoint.server().isEmpty() || port <= 0 || port > 65535)
        co_return Latency::failed(Latency::Outcome::Unreachable);
    if (!usesQuic(endpoint))
        co_return co_await tcpLatency(endpoint.server(), quint16(port), limit);
    Latency latency = co_await quicLatency(endpoint.server(), quint16(port), limit);
    if (latency.outcome == Latency::Outcome::TimedOut && silentByDesign(endpoint))
        latency.outcome = Latency::Outcome::NoAnswer;
    co_return latency;
}

} // namespace velmora
