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

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SingBoxRunner;

// One tunnel at a time: its status, the message under it, since when it is up, and the
// endpoints it runs over. start() brings sing-box up for a plan, stop() takes it down; a
// watch ticks every second while connected (elapsedChanged) and turns a tunnel that died,
// or whose local proxy stopped answering, into an error. Every other change is announced
// by changed(). Only the newest attempt writes the status and the message.
class Connection : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::VpnStatus status READ status NOTIFY changed)
    Q_PROPERTY(velmora::PowerState powerState READ powerState NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitleText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(velmora::Tone statusMessageTone READ statusMessageToneValue NOTIFY changed)

public:
    // `runner` may be null: connecting then fails as if sing-box were missing.
    // `chooseDesktopNet` decides at each start how the tunnel attaches.
    Connection(std::shared_ptr<SingBoxRunner> runner, std::function<QDateTime()> now,
               std::function<DesktopNet()> chooseDesktopNet, QObject *parent = nullptr);

    // Connects over `plan` (its desktopNet is chosen here). Ends connected, or in error with
    // the reason in statusMessage; a stop() meanwhile cancels it and wins.
    QCoro::Task<> start(TunnelPlan plan);
    // Stops the tunnel (or a start under way) and ends disconnected.
    QCoro::Task<> stop();
    // Shows `message` under the status.
    void say(const QString &message);

    VpnStatus status() const { return m_status; }
    PowerState powerState() const { return powerStateFor(m_status); }
    const QString &statusMessage() const { return m_statusMessage; }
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

private:
    friend struct StatePreview; // the screen tool and the screens' tests show states without a tunnel

    QString statusTitleText() const { return statusTitle(m_status); }
    Tone statusMessageToneValue() const { return statusMessageTone(m_statusMessage); }
    void watchTick();
    void fail(quint64 attempt, const QString &message);
    void stopped(const QString &reason);
    // Whether the local proxy of `attempt` still answers; ends the tunnel after two misses.
    QCoro::Task<> checkAnswering(quint64 attempt, quint16 port);

    std::shared_ptr<SingBoxRunner> m_runner;
    std::function<QDateTime()> m_now;
    std::function<DesktopNet()> m_chooseDesktopNet;
    VpnStatus m_status = VpnStatus::Disconnected;
    QString m_statusMessage;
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
