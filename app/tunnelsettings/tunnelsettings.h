#pragma once

#include "core/enums.h"
#include "core/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

// How the tunnel routes: the routing mode, IPv6 inside the tunnel, and split tunnelling.
// Each setter stores its value and tells whether anything changed; a change is also told by
// routingChanged(), so a running tunnel follows it. A value the settings file refuses stays
// for this run.
class TunnelSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::ProxyMode proxyMode READ proxyMode NOTIFY changed)
    Q_PROPERTY(QString proxyModeTitle READ proxyModeTitleText NOTIFY changed)
    Q_PROPERTY(QString proxyModeSubLine READ proxyModeSubLineText NOTIFY changed)
    Q_PROPERTY(bool ipv6 READ ipv6 NOTIFY changed)
    // "Switch protocols automatically": a tunnel that stops carrying traffic under Auto may
    // move to another protocol of its location (reconnecting over the same one always happens).
    Q_PROPERTY(bool switchProtocols READ switchProtocols NOTIFY changed)
    // "Off", or the number of chosen apps and the mode: "1 app bypass", "3 apps only".
    Q_PROPERTY(QString splitSummary READ splitSummary NOTIFY changed)
public:
    explicit TunnelSettings(QObject *parent = nullptr);

    // Takes the stored values (a value of another type counts as absent) and the store that
    // keeps later changes. It does not notify: restore ends with the owner's one notification,
    // before any screen reads these.
    void restore(Preferences *preferences);

    QCoro::Task<bool> setProxyMode(ProxyMode mode); // the current mode changes nothing
    QCoro::Task<bool> setIpv6(bool enabled);
    QCoro::Task<bool> setSplitTunnelling(SplitMode mode, QStringList apps);
    // Settings and the Proxy Mode screen.
    Q_INVOKABLE void setProxyModeFromUi(velmora::ProxyMode mode);
    Q_INVOKABLE void setIpv6FromUi(bool enabled);
    // Not a routing change: the running tunnel keeps its configuration.
    QCoro::Task<bool> setSwitchProtocols(bool enabled);
    Q_INVOKABLE void setSwitchProtocolsFromUi(bool enabled);

    ProxyMode proxyMode() const { return m_proxyMode; }
    bool ipv6() const { return m_ipv6; }
    bool switchProtocols() const { return m_switchProtocols; }
    SplitMode splitMode() const { return m_splitMode; }
    const QSet<QString> &splitApps() const { return m_splitApps; }
    QString splitSummary() const;

Q_SIGNALS:
    void changed();
    // What the tunnel is built from changed (after changed()).
    void routingChanged();

private:
    void changedRouting();
    QString proxyModeTitleText() const { return proxyModeTitle(m_proxyMode); }
    QString proxyModeSubLineText() const;

    Preferences *m_preferences = nullptr;
    ProxyMode m_proxyMode = ProxyMode::Smart;
    bool m_ipv6 = false;
    bool m_switchProtocols = true;
    SplitMode m_splitMode = SplitMode::Bypass;
    QSet<QString> m_splitApps;
};

} // namespace velmora
