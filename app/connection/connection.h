#pragma once

#include "core/endpoint.h"
#include "core/displaytexts.h"
#include "core/enums.h"
#include "tunnel/configbuilder.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class SingBoxRunner;

// How a connection's watch judges the tunnel and how healing paces itself.
struct ConnectionTimings {
    std::chrono::milliseconds checkEvery{4000};   // between traffic checks while connected
    std::chrono::milliseconds checkLimit{2000};   // for one check's answer
    std::chrono::milliseconds firstBackoff{1000}; // the same tunnel again after 1, 2, 4 … s
    std::chrono::milliseconds maxBackoff{30000};
    std::chrono::milliseconds switchHold{120000}; // at most one protocol switch in this time
    bool operator==(const ConnectionTimings &) const = default;
};

// One tunnel at a time: its status, the message under it (with its tone), since when it is
// up, and the endpoints it runs over. toggleConnection() connects over the plan the owner's
// planner gives at that moment, or disconnects; a watch ticks every second while connected
// (elapsedChanged) and turns a tunnel that died, or whose local proxy stopped answering, into
// an error. Every other change is announced by changed(). Only the newest attempt writes the
// status and the message.
//
// Reconnects are decided here alone: whoever changes what the tunnel is built from calls
// reconnectSoon(), and a connected tunnel reconnects once when a burst of such changes has
// settled (one connecting meanwhile reconnects once it is up).
//
// While connected, the watch also asks whether traffic passes: a request to the check address
// through a local proxy into the same route as the traffic (kWatchPort), every few seconds,
// and at once after checkSoon() (the network changed, the machine woke). When two requests in
// a row fail, the status becomes Reconnecting and the tunnel heals: when the protocol is
// Velmora's to choose and switching is allowed, it moves to the best alternative that carries
// traffic (each has its own test inbound); otherwise it starts the same tunnel again with
// backoff. A switch is made only when the current endpoints carry nothing, so a protocol that
// works is never left, and a recovered preferred one is taken back only at the next connect.
class Connection : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::VpnStatus status READ status NOTIFY changed)
    Q_PROPERTY(velmora::PowerState powerState READ powerState NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitleText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(velmora::Tone statusMessageTone READ statusMessageTone NOTIFY changed)
    // The time connected ("01:02:05") while connected, else empty; every second.
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)
    // While a tunnel of a fixed protocol heals: the protocol found working instead ("trojan"),
    // and its name ("Trojan"), for the one-tap switch; else empty.
    Q_PROPERTY(QString workingProtocol READ workingProtocol NOTIFY changed)
    Q_PROPERTY(QString workingProtocolName READ workingProtocolName NOTIFY changed)

public:
    // What a connect is built from, asked at each connect: none when there are no servers at all.
    using Planner = std::function<std::optional<TunnelPlan>()>;

    using Timings = ConnectionTimings;
    static constexpr Timings kTimings{};

    // `runner` may be null: connecting then fails as if sing-box were missing.
    // `chooseDesktopNet` decides at each start how the tunnel attaches.
    Connection(std::shared_ptr<SingBoxRunner> runner, std::function<QDateTime()> now,
               std::function<DesktopNet()> chooseDesktopNet, QObject *parent = nullptr);

    void setPlanner(Planner planner) { m_planner = std::move(planner); }
    void setTimings(const Timings &timings) { m_timings = timings; }
    // "Switch protocols automatically" (under Auto only; the same protocol always reconnects).
    void setSwitchProtocols(bool allowed) { m_switchProtocols = allowed; }
    // The network changed or the machine woke: a connected tunnel is checked now.
    void checkSoon();

    // Connects, or disconnects (cancels) when connected or connecting.
    QCoro::Task<> toggleConnection();
    // Connects over the planner's plan: "Import a server config first" without servers.
    QCoro::Task<> connectTunnel();
    // Stops the tunnel (or a start under way) and ends disconnected.
    QCoro::Task<> disconnect();
    // A sing-box of this profile left running (the window closed while connected) becomes
    // this connection: connected since its own start, watched, healed and stopped as any.
    // False, with nothing changed, when there is none (or a tunnel is in use already).
    QCoro::Task<bool> adoptRunning();
    // When connected: disconnect, then connect again with the current plan.
    QCoro::Task<> reconnectIfConnected();
    // What the tunnel is built from changed: see the class comment.
    void reconnectSoon();
    // How long a burst of changes has to settle before the one reconnect.
    static constexpr std::chrono::milliseconds kReconnectSettle{250};

    // The home screen's connect button.
    Q_INVOKABLE void toggle();
    // The home screen's "Switch to Trojan": asks for workingProtocol as the choice.
    Q_INVOKABLE void useWorkingProtocol();

    // Connects over `plan` (its desktopNet is chosen here). Ends connected, or in error with
    // the reason in statusMessage; a stop() meanwhile cancels it and wins.
    QCoro::Task<> start(TunnelPlan plan);
    // Stops the tunnel (or a start under way) and ends disconnected, without the signals
    // of a disconnect.
    QCoro::Task<> stop();
    // Shows `message` under the status in `tone`. An empty message leaves what the last heal
    // said ("Reconnected over Trojan: …") in place.
    void say(const QString &message, Tone tone);

    VpnStatus status() const { return m_status; }
    PowerState powerState() const { return powerStateFor(m_status); }
    const QString &statusMessage() const { return m_statusMessage; }
    Tone statusMessageTone() const { return m_statusTone; }
    QString elapsed() const;
    const QString &workingProtocol() const { return m_workingProtocol; }
    QString workingProtocolName() const;
    const std::optional<QDateTime> &connectedSince() const { return m_connectedSince; }
    const QList<Endpoint> &activeEndpoints() const { return m_activeEndpoints; }
    // The endpoints with a test inbound in the running tunnel: the active ones, then the
    // alternatives it could move to.
    QList<Endpoint> testedEndpoints() const { return m_plan.testedEndpoints(); }
    // How the newest tunnel attaches (chosen at its start).
    DesktopNet desktopNet() const { return m_desktopNet; }
    // Bumped by every start and stop: work begun for one attempt checks it before it writes.
    quint64 attempt() const { return m_attempt; }
    QDateTime now() const { return m_now(); }

Q_SIGNALS:
    void changed();
    // A second passed while connected (only the elapsed time moved).
    void elapsedChanged();
    // The tunnel of attempt() came up.
    void established();
    // A connected tunnel ended without being asked to ("Tunnel stopped: …"), after changed().
    void stoppedOnItsOwn(const QString &message);
    // A disconnect begins (work for the tunnel that goes must end), and it has ended.
    void disconnecting();
    void disconnected();
    // The tunnel stopped carrying traffic and is being brought back (work for it must end).
    void reconnecting();
    // It carries traffic again: `title` and `text` for a notification.
    void healed(const QString &title, const QString &text);
    // The user asked to use `protocol` (a protocol choice key) for the tunnel's locations.
    void protocolChoiceAsked(const QString &protocol);
    void backoffOver(); // internal: a heal's pause ended, or a stop cut it short

private:
    friend struct StatePreview; // the screen tool and the screens' tests show states without a tunnel

    QString statusTitleText() const { return statusTitle(m_status); }
    void watchTick();
    void settled();
    void fail(quint64 attempt, const QString &message);
    void stopped(const QString &reason);
    // Whether the local proxy of `attempt` still answers; ends the tunnel after two misses.
    QCoro::Task<> checkAnswering(quint64 attempt, quint16 port);
    // Whether traffic passes through the tunnel of `attempt`; heals it when not.
    // `networkChanged`: asked because the network changed (or the machine woke).
    QCoro::Task<> checkTraffic(quint64 attempt, bool networkChanged);
    // Whether a request through the watch's local proxy reaches the check address within
    // `limit` (a Reach, see connection.cpp); `fresh`: on a new connection rather than the one
    // kept from the last check.
    QCoro::Task<int> carries(bool fresh, std::chrono::milliseconds limit);
    // The tags of the tested endpoints that reach the check address through their own inbound.
    QCoro::Task<QSet<QString>> working();
    // Brings the tunnel of `attempt` back; ends when it carries traffic or is stopped.
    // After a change of the network the same tunnel is first started again at once.
    QCoro::Task<> heal(quint64 attempt, QSet<QString> working, bool networkChanged);
    // Starts sing-box again over `plan` for `attempt`; true when it runs and carries traffic.
    QCoro::Task<bool> restart(quint64 attempt, TunnelPlan plan);
    void setHealing(const QString &message);
    void healedOver(const QString &message, const QString &notification);

    std::shared_ptr<SingBoxRunner> m_runner;
    std::function<QDateTime()> m_now;
    std::function<DesktopNet()> m_chooseDesktopNet;
    Planner m_planner;
    VpnStatus m_status = VpnStatus::Disconnected;
    QString m_statusMessage;
    Tone m_statusTone = Tone::Failure;
    QTimer m_settle;                // a burst of changes settling before its reconnect
    bool m_reconnectPending = false; // a change came while connecting
    std::optional<QDateTime> m_connectedSince;
    QList<Endpoint> m_activeEndpoints;
    DesktopNet m_desktopNet = DesktopNet::None;
    QTimer m_watch;
    int m_watchTicks = 0;
    quint16 m_watchPort = 0;  // the local inbound the watch asks
    int m_unanswered = 0;     // checks in a row the local proxy did not answer
    bool m_checking = false;
    quint64 m_attempt = 0;
    Timings m_timings = kTimings;
    bool m_switchProtocols = true;
    TunnelPlan m_plan;              // what the running tunnel was built from
    QElapsedTimer m_sinceCheck;     // since the last traffic check ended
    bool m_trafficChecking = false;
    bool m_changeUnchecked = false; // the network changed while a check was under way
    quint64 m_healingFor = 0;       // the attempt being healed, if any
    QTimer m_backoff;               // a heal's pause between tries (a stop ends it at once)
    QString m_healNote;             // what the last heal said, kept over an empty verdict
    QString m_workingProtocol;      // see workingProtocol
    QElapsedTimer m_sinceSwitch;    // since the last protocol switch (invalid: none this session)
    QNetworkAccessManager *m_checker = nullptr; // kept between checks: one connection, few bytes
};

} // namespace velmora
