#pragma once

#include "core/location.h"
#include "probes/probes.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

namespace velmora {

// Which protocols work on this network: one HTTPS request through every endpoint's own local
// proxy (127.0.0.1, kFirstTestPort + i) with a verdict, and the latency of every location.
//
// The tunnel in use is handed in with tunnelUp() (its test follows two seconds later) and
// taken away with tunnelDown(). test() shows each result as it comes (changed()) and ends
// with finished(verdict). A new test, or cancel(), ends a running one: only the newest
// writes results and a verdict.
class ProtocolProber : public QObject {
    Q_OBJECT
    // The results as the home screen shows them: {tag, result, tone} in display order.
    Q_PROPERTY(QVariantList results READ resultRows NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
public:
    // `checkUrl`: where each test request goes.
    explicit ProtocolProber(QUrl checkUrl, QObject *parent = nullptr);

    // A tunnel over `endpoints` came up: they are tested two seconds later.
    void tunnelUp(QList<Endpoint> endpoints);
    // The tunnel is going: a running test ends without writing, and nothing more is tested.
    void tunnelDown();
    // Tests the endpoints of the tunnel in use (nothing without one).
    QCoro::Task<> test();
    // Tests `endpoints` through their local proxies.
    QCoro::Task<> test(QList<Endpoint> endpoints);
    // The home screen's Re-test.
    Q_INVOKABLE void retest();
    // Ends a running test without a word (the caller notifies); with `clear`, its results go too.
    void cancel(bool clear);

    // Which endpoint of a location is timed; none: the location is not measured.
    using LatencyEndpoint = std::function<std::optional<Endpoint>(const Location &)>;
    // Times every location on its own transport (measureLatency) into its `latency`, all at
    // once, each within kLatencyLimit: on `endpointOf` its endpoint, without it its first.
    // Each location keeps its previous value until its own measurement ends.
    QCoro::Task<> measureLatencies(LocationList locations, LatencyEndpoint endpointOf = {});

    const ProbeResults &results() const { return m_results; }
    QVariantList resultRows() const;
    // Results of an earlier connection go (a test that runs is not touched).
    void clearResults();
    bool probing() const { return m_probing; }

Q_SIGNALS:
    void changed();
    // A test ran to its end with `verdict`. Emitted before the changed() that shows the
    // final results.
    void finished(velmora::ProbeVerdict verdict);
    // One location's latency was measured (written into the location).
    void latencyMeasured();

private:
    friend struct StatePreview; // the screen tool and the screens' tests show results without a test
    QCoro::Task<> probe(quint64 run, int index, QString tag);

    QUrl m_checkUrl;
    QList<Endpoint> m_tunnel; // the endpoints of the tunnel in use
    quint64 m_tunnelGeneration = 0;
    ProbeResults m_results; // tag → latest result, in display order
    bool m_probing = false;
    quint64 m_run = 0; // the newest test
    QList<QPointer<QNetworkReply>> m_replies;
};

} // namespace velmora
