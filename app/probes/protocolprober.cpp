#include "probes/protocolprober.h"

#include "core/displaytexts.h"
#include "core/localports.h"
#include "core/spawn.h"
#include "probes/latency.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTimer>

#include <chrono>
#include <vector>

namespace velmora {

using namespace std::chrono_literals;

namespace {
constexpr auto kConnectLimit = 8s;
constexpr auto kHeadLimit = 10s;

// Why a request through a local proxy failed, from the network's error.
ProbeResult::Reason failureReason(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return ProbeResult::Reason::Refused;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return ProbeResult::Reason::TimedOut;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return ProbeResult::Reason::Reset;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return ProbeResult::Reason::Tls;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return ProbeResult::Reason::Dns;
    default:
        return ProbeResult::Reason::Other;
    }
}
} // namespace

ProtocolProber::ProtocolProber(QUrl checkUrl, QObject *parent)
    : QObject(parent)
    , m_checkUrl(std::move(checkUrl))
{
}

void ProtocolProber::tunnelUp(QList<Endpoint> endpoints)
{
    m_tunnel = std::move(endpoints);
    const quint64 generation = ++m_tunnelGeneration;
    // Two seconds after a tunnel comes up, its protocols are tested, for that tunnel only.
    QTimer::singleShot(2000, this, [this, generation] {
        if (generation == m_tunnelGeneration)
            spawn(test());
    });
}

void ProtocolProber::tunnelDown()
{
    ++m_tunnelGeneration;
    m_tunnel.clear();
    cancel(/*clear=*/false);
}

void ProtocolProber::retest() { spawn(test()); }

QCoro::Task<> ProtocolProber::test() { co_await test(m_tunnel); }

QVariantList ProtocolProber::resultRows() const
{
    QVariantList rows;
    for (const ProbeRow &row : m_results)
        rows << QVariantMap{{QStringLiteral("tag"), row.tag},
                            {QStringLiteral("result"), row.result.text()},
                            {QStringLiteral("tone"), int(row.result.tone())}};
    return rows;
}

void ProtocolProber::clearResults()
{
    m_results.clear();
    Q_EMIT changed();
}

void ProtocolProber::cancel(bool clear)
{
    ++m_run;
    m_probing = false;
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_replies, {}))
        if (reply)
            reply->abort();
    if (clear)
        m_results.clear();
}

QCoro::Task<> ProtocolProber::test(QList<Endpoint> endpoints)
{
    if (endpoints.isEmpty())
        co_return;
    // A test already running is replaced: its requests end now and it writes nothing.
    const quint64 run = ++m_run;
    for (const QPointer<QNetworkReply> &reply : std::exchange(m_replies, {}))
        if (reply)
            reply->abort();
    m_probing = true;
    m_results.clear();
    for (const Endpoint &endpoint : endpoints)
        m_results.append({endpoint.tag(), endpoint.type(), ProbeResult::testing()});
    Q_EMIT changed();

    std::vector<QCoro::Task<>> probes;
    for (int i = 0; i < endpoints.size(); ++i)
        probes.push_back(probe(run, i, endpoints[i].tag()));
    const QPointer<ProtocolProber> self(this);
    for (auto &running : probes)
        co_await std::move(running);
    if (!self || run != m_run)
        co_return; // cancelled or tested again meanwhile: not this test's to say
    m_probing = false;
    m_replies.clear();
    m_results = orderedProbeResults(m_results);
    // The verdict first: whoever sees the test ended sees its verdict with it.
    Q_EMIT finished(probeVerdict(m_results));
    Q_EMIT changed();
}

QCoro::Task<> ProtocolProber::probe(quint64 run, int index, QString tag)
{
    // Its own client, through the endpoint's own local proxy, so the request leaves by it alone.
    auto *manager = new QNetworkAccessManager(this);
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromLatin1(kLocalProxyHost), quint16(kFirstTestPort + index)));
    QNetworkRequest request(m_checkUrl);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = manager->get(request);
    m_replies.append(reply);
    // 8 s to connect (to the local proxy and through it) until the request is sent, then 10 s
    // for the answer's head; the (empty) body has no limit of its own. A slow endpoint that
    // answers within these works, and is reported so.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &limit, [&limit] { limit.start(kHeadLimit); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limit, &QTimer::stop);
    limit.start(kConnectLimit);
    const QPointer<ProtocolProber> self(this);
    co_await qCoro(reply).waitForFinished();
    limit.stop();
    const qint64 elapsed = clock.elapsed();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ProbeResult result;
    if (status == 204)
        result = ProbeResult::ok(elapsed);
    else if (status > 0)
        result = ProbeResult::http(status);
    else if (timedOut)
        result = ProbeResult::failed(ProbeResult::Reason::TimedOut);
    else
        result = ProbeResult::failed(failureReason(reply->error()), reply->errorString().section(QLatin1Char('\n'), 0, 0));
    // Closed at once; deleted once this coroutine has let go of them.
    reply->abort();
    reply->deleteLater();
    manager->deleteLater();
    if (!self || run != m_run)
        co_return;
    for (ProbeRow &row : m_results)
        if (row.tag == tag && row.result.kind == ProbeResult::Kind::Testing)
            row.result = result;
    Q_EMIT changed();
}

QCoro::Task<> ProtocolProber::measureLatencies(LocationList locations, LatencyEndpoint endpointOf)
{
    // A location shows its previous value (or the spinner) until its own measurement ends:
    // the value is written only then, and each one is shown as it arrives.
    const QPointer<ProtocolProber> self(this);
    // A location left without an endpoint to time has nothing to reach.
    const auto measure = [](LocationPtr location, std::optional<Endpoint> endpoint,
                            QPointer<ProtocolProber> prober) -> QCoro::Task<> {
        Latency latency = Latency::failed(Latency::Outcome::Unreachable);
        if (endpoint)
            latency = co_await measureLatency(*std::move(endpoint));
        location->latency = latency;
        if (prober)
            Q_EMIT prober->latencyMeasured();
    };
    std::vector<QCoro::Task<>> measurements;
    for (const LocationPtr &location : locations) {
        std::optional<Endpoint> endpoint;
        if (endpointOf)
            endpoint = endpointOf(*location);
        else if (!location->endpoints.isEmpty())
            endpoint = location->endpoints.first();
        measurements.push_back(measure(location, std::move(endpoint), self));
    }
    for (auto &measurement : measurements)
        co_await std::move(measurement);
}

} // namespace velmora
