#pragma once

#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "probes/protocolprober.h"

namespace velmora {

// Puts a controller into a tunnel state without running a tunnel: how the screen tool
// draws every state and how the screens' tests reach them.
struct StatePreview {
    VpnStatus status = VpnStatus::Disconnected;
    QString statusMessage;
    Tone statusMessageTone = Tone::Failure;
    std::optional<QDateTime> connectedSince;
    ProbeResults probeResults;
    bool probing = false;
    QString workingProtocol; // while reconnecting: the protocol offered with one tap

    void applyTo(AppController &controller) const
    {
        Connection &connection = *controller.connection();
        connection.m_status = status;
        connection.m_statusMessage = statusMessage;
        connection.m_statusTone = statusMessageTone;
        connection.m_connectedSince = connectedSince;
        connection.m_workingProtocol = workingProtocol;
        ProtocolProber &prober = *controller.prober();
        prober.m_results = probeResults;
        prober.m_probing = probing;
        Q_EMIT prober.changed();
        Q_EMIT connection.changed();
    }
};

} // namespace velmora
