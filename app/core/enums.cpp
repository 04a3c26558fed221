/*
 * Maps tunnel status, button state and the two user-chosen modes to what the interface shows. A
 * status becomes a title directly, and becomes the button's accessible name by way of
 * powerStateFor: Error gives the title "Connection failed" and a button named "Connect". These
 * texts are separate from the persisted names in EnumNames, so rewording them leaves stored
 * settings readable.
 */
#include "core/enums.h"

namespace velmora {

PowerState powerStateFor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::Connected:
        return PowerState::On;
    case VpnStatus::Connecting:
        return PowerState::Connecting;
    case VpnStatus::Error:
        return PowerState::Error;
    case VpnStatus::Reconnecting:
        return PowerState::Reconnecting;
    // Shares the return after the switch, so a value outside the enumeration also reads as Off.
    case VpnStatus::Disconnected:
        break;
    }
    return PowerState::Off;
}

QString statusTitle(VpnStatus status)
{
    switch (status) {
    case VpnStatus::Connected:
        return QStringLiteral("Connected");
    case VpnStatus::Connecting:
        return QStringLiteral("Connecting…");
    case VpnStatus::Error:
        return QStringLiteral("Connection failed");
    case VpnStatus::Reconnecting:
        return QStringLiteral("Reconnecting…");
    case VpnStatus::Disconnected:
        break;
    }
    return QStringLiteral("Tap to connect");
}

// Names what a press does, not the state. Reconnecting therefore goes with On as "Disconnect",
// while a first attempt is "Cancel".
QString powerAccessibleName(PowerState state)
{
    switch (state) {
    case PowerState::On:
    case PowerState::Reconnecting:
        return QStringLiteral("Disconnect");
    case PowerState::Connecting:
        return QStringLiteral("Cancel");
    case PowerState::Off:
    case PowerState::Error:
        break;
    }
    return QStringLiteral("Connect");
}

QString proxyModeTitle(ProxyMode mode)
{
    // Whatever is not Secure reads as Smart, which is also the fallback for an unknown stored
    // name.
    return mode == ProxyMode::Secure ? QStringLiteral("Secure Mode") : QStringLiteral("Smart Routing");
}

QString proxyModeExplanation(ProxyMode mode)
{
    return mode == ProxyMode::Secure ? QStringLiteral("All traffic encrypted by Velmora")
                                     : QStringLiteral("China apps direct · everything else via VPN");
}

QString splitModeTitle(SplitMode mode)
{
    // Bypass is the other branch here and in the explanation below, so a further mode would
    // silently get its texts.
    return mode == SplitMode::Only ? QStringLiteral("Only selected apps use VPN")
                                   : QStringLiteral("Selected apps bypass VPN");
}

QString splitModeExplanation(SplitMode mode)
{
    return mode == SplitMode::Only ? QStringLiteral("Only the apps you pick go through Velmora")
                                   : QStringLiteral("Everything uses Velmora except the apps you pick");
}

} // namespace velmora
