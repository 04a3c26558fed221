#pragma once

#include "controller/appcontroller.h"
#include "probes/protocolprober.h"

namespace velmora {

// Puts a controller into a tunnel state without running a tunnel: how the screen tool
// draws every state and how the screens' tests reach them.
struct StatePreview {
    VpnStatus status = VpnStatus::Disconnected;
    QString statusMessage;
    std::optional<QDateTime> connectedSince;
    QList<std::pair<QString, QString>> probeResults;
    bool probing = false;

    void applyTo(AppController &controller) const
    {
        controller.m_status = status;
        controller.m_statusMessage = statusMessage;
        controller.m_connectedSince = connectedSince;
        controller.m_prober->m_results = probeResults;
        controller.m_prober->m_probing = probing;
        Q_EMIT controller.m_prober->changed();
        controller.notifyListeners();
    }
};

} // namespace velmora
