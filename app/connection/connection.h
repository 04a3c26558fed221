#pragma once

#include "core/endpoint.h"
#include "core/displaytexts.h"
#include "core/enums.h"
#include "tunnel/configbuilder.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SingBoxRunner;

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
class Connection : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::VpnStatus status READ status NOTIFY changed)
    Q_PROPERTY(velmora::PowerState powerState READ powerState NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitleText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(velmora::Tone statusMessageTone READ statusMessageTone NOTIFY changed)
    // The time connected ("01:02:05") while connected, else empty; every second.
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)

public:
    // What a connect is built from, asked at each connect: none when there are no servers at all.
    using Planner = std::function<std::optional<TunnelPlan>()>;

    // `runner` may be null: connecting then fails as if sing-box were missing.
    // `chooseDesktopNet` decides at each start how the tunnel attaches.
    Connection(std::shared_ptr<SingBoxRunner> runner, std::function<QDateTime()> now,
               std::function<DesktopNet()> chooseDesktopNet, QObject *parent = nullptr);

    void setPlanner(Planner planner) { m_planner = std::move(planner); }

    // Connects, or disconnects (cancels) when connected or connecting.
    QCoro::Task<> toggleConnection();
    // Connects over the planner's plan: "Import a server config first" without servers.
    QCoro::Task<> connectTunnel();
    // Stops the tunnel (or a start under way) and ends disconnected.
    QCoro::Task<> disconnect();
    // When connected: disconnect, then connect again with the current plan.
    QCoro::Task<> reconnectIfConnected();
    // What the tunnel is built from changed: see the class comment.
    void reconnectSoon();
    // How long a burst of changes has to settle before the one reconnect.
    static constexpr std::chrono::milliseconds kReconnectSettle{250};

    // The home screen's connect button.
    Q_INVOKABLE void toggle();

    // Connects over `plan` (its desktopNet is chosen here). Ends connected, or in error with
    // the reason in statusMessage; a stop() meanwhile cancels it and wins.
    QCoro::Task<> start(TunnelPlan plan);
    // Stops the tunnel (or a start under way) and ends disconnected, without the signals
    // of a disconnect.
    QCoro::Task<> stop();
    // Shows `message` under the status in `tone`.
    void say(const QString &message, Tone tone);

    VpnStatus status() const { return m_status; }
    PowerState powerState() const { return powerStateFor(m_status); }
    const QString &statusMessage() const { return m_statusMessage; }
    Tone statusMessageTone() const { return m_statusTone; }
    QString elapsed() const;
    const std::optional<QDateTime> &connectedSince() const { return m_connectedSince; }
    const QList<Endpoint> &activeEndpoints() const { return m_activeEndpoints; }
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

private:
    friend struct StatePreview; // the screen tool and the screens' tests show states without a tunnel

    QString statusTitleText() const { return statusTitle(m_status); }
    void watchTick();
    void settled();
    void fail(quint64 attempt, const QString &message);
    void stopped(const QString &reason);
    // Whether the local proxy of `attempt` still answers; ends the tunnel after two misses.
    QCoro::Task<> checkAnswering(quint64 attempt, quint16 port);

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
};

} // namespace velmora
