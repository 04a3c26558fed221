/*
 * Holds the routing choices in memory and writes each change to the preference store. A setter
 * compares, updates its member, awaits the write and then signals, so the getters give the new
 * value while the write is still under way. restore() has to come first, since it supplies the
 * store pointer that a changing setter dereferences.
 */
#include "tunnelsettings/tunnelsettings.h"

#include "core/spawn.h"

#include "core/failure.h"
#include "core/settingkeys.h"

#include <QPointer>

namespace velmora {

TunnelSettings::TunnelSettings(QObject *parent)
    : QObject(parent)
{
}

void TunnelSettings::restore(Preferences *preferences)
{
    m_preferences = preferences;
    const Preferences &prefs = *preferences;
    m_proxyMode = enumFromNameOr<ProxyMode>(prefs.getString(keys::proxyMode).value_or(QString()));
    m_ipv6 = prefs.getBool(keys::ipv6).value_or(false);
    m_switchProtocols = prefs.getBool(keys::switchProtocols).value_or(true);
    m_splitMode = enumFromNameOr<SplitMode>(prefs.getString(keys::splitMode).value_or(QString()));
    const QStringList apps = prefs.getStringList(keys::splitApps).value_or(QStringList());
    m_splitApps = QSet<QString>(apps.begin(), apps.end());
}

QString TunnelSettings::proxyModeSubLineText() const { return proxyModeExplanation(m_proxyMode); }

QString TunnelSettings::splitSummary() const
{
    if (m_splitApps.isEmpty())
        return QStringLiteral("Off");
    const qsizetype count = m_splitApps.size();
    return QStringLiteral("%1 %2 %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("app") : QStringLiteral("apps"))
        .arg(enumName(m_splitMode));
}

QCoro::Task<bool> TunnelSettings::setProxyMode(ProxyMode mode)
{
    if (mode == m_proxyMode)
        co_return false;
    // Set before the write, so a second call with the same mode in the meantime returns false and
    // writes nothing.
    m_proxyMode = mode;
    // This object may be destroyed while the coroutine is suspended. The guard is null then, and
    // no member may be used after an await without asking it.
    const QPointer<TunnelSettings> self(this);
    co_await bestEffort(m_preferences->setString(keys::proxyMode, enumName(mode)));
    // The result of the write is not asked for: the new value applies to this run either way, so
    // listeners are told.
    if (self)
        changedRouting();
    co_return true;
}

QCoro::Task<bool> TunnelSettings::setIpv6(bool enabled)
{
    if (enabled == m_ipv6)
        co_return false;
    m_ipv6 = enabled;
    const QPointer<TunnelSettings> self(this);
    co_await bestEffort(m_preferences->setBool(keys::ipv6, enabled));
    if (self)
        changedRouting();
    co_return true;
}

QCoro::Task<bool> TunnelSettings::setSwitchProtocols(bool enabled)
{
    if (enabled == m_switchProtocols)
        co_return false;
    m_switchProtocols = enabled;
    const QPointer<TunnelSettings> self(this);
    co_await bestEffort(m_preferences->setBool(keys::switchProtocols, enabled));
    if (self)
        Q_EMIT changed();
    co_return true;
}

QCoro::Task<bool> TunnelSettings::setSplitTunnelling(SplitMode mode, QStringList apps)
{
    // As sets, the lists compare without regard to order or repetition: a, b, a equals b, a and
    // counts as no change.
    QSet<QString> chosen(apps.begin(), apps.end());
    if (mode == m_splitMode && chosen == m_splitApps)
        co_return false;
    m_splitMode = mode;
    m_splitApps = std::move(chosen);
    // A QSet has no fixed order; sorting gives the same choice the same stored list.
    QStringList storedApps(m_splitApps.begin(), m_splitApps.end());
    storedApps.sort();
    const QPointer<TunnelSettings> self(this);
    const bool stored = co_await bestEffort(m_preferences->setString(keys::splitMode, enumName(mode)));
    // The settings may have gone with their owner while the mode was written.
    if (stored && self)
        co_await bestEffort(m_preferences->setStringList(keys::splitApps, storedApps));
    if (self)
        changedRouting();
    co_return true;
}

void TunnelSettings::changedRouting()
{
    Q_EMIT changed();
    Q_EMIT routingChanged();
}

// The UI callers do not await a result, so the task is handed to spawn() and its bool goes unused.
void TunnelSettings::setProxyModeFromUi(ProxyMode mode) { spawn(setProxyMode(mode)); }

void TunnelSettings::setIpv6FromUi(bool enabled) { spawn(setIpv6(enabled)); }

void TunnelSettings::setSwitchProtocolsFromUi(bool enabled) { spawn(setSwitchProtocols(enabled)); }

} // namespace velmora
