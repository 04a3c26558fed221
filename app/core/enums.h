#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora {
Q_NAMESPACE

// Reconnecting: the tunnel was up and stopped carrying traffic; Velmora is bringing it back.
enum class VpnStatus { Disconnected, Connecting, Connected, Error, Reconnecting };
Q_ENUM_NS(VpnStatus)

// Reconnecting looks like Connecting and, like On, is stopped by the button.
enum class PowerState { Off, Connecting, On, Error, Reconnecting };
Q_ENUM_NS(PowerState)

enum class ProxyMode { Smart, Secure };
Q_ENUM_NS(ProxyMode)

enum class SplitMode { Bypass, Only };
Q_ENUM_NS(SplitMode)

enum class DesktopNet { None, SystemProxy, Tun };
Q_ENUM_NS(DesktopNet)

// The colour a text takes by what it says; the screens map each to the theme.
enum class Tone { Secondary, Success, Warning, Failure };
Q_ENUM_NS(Tone)

// Each enumeration's persisted names, in the order a stored name is matched, and the
// value a name that matches nothing reads as.
template <typename E> struct EnumNames;

template <> struct EnumNames<VpnStatus> {
    static constexpr std::array names{std::pair{VpnStatus::Disconnected, std::string_view("disconnected")},
                                      std::pair{VpnStatus::Connecting, std::string_view("connecting")},
                                      std::pair{VpnStatus::Connected, std::string_view("connected")},
                                      std::pair{VpnStatus::Error, std::string_view("error")},
                                      std::pair{VpnStatus::Reconnecting, std::string_view("reconnecting")}};
    static constexpr VpnStatus fallback = VpnStatus::Disconnected;
};
template <> struct EnumNames<PowerState> {
    static constexpr std::array names{std::pair{PowerState::Off, std::string_view("off")},
                                      std::pair{PowerState::Connecting, std::string_view("connecting")},
                                      std::pair{PowerState::On, std::string_view("on")},
                                      std::pair{PowerState::Error, std::string_view("error")},
                                      std::pair{PowerState::Reconnecting, std::string_view("reconnecting")}};
    static constexpr PowerState fallback = PowerState::Off;
};
template <> struct EnumNames<ProxyMode> {
    static constexpr std::array names{std::pair{ProxyMode::Smart, std::string_view("smart")},
                                      std::pair{ProxyMode::Secure, std::string_view("secure")}};
    static constexpr ProxyMode fallback = ProxyMode::Smart;
};
template <> struct EnumNames<SplitMode> {
    static constexpr std::array names{std::pair{SplitMode::Bypass, std::string_view("bypass")},
                                      std::pair{SplitMode::Only, std::string_view("only")}};
    static constexpr SplitMode fallback = SplitMode::Bypass;
};
template <> struct EnumNames<DesktopNet> {
    static constexpr std::array names{std::pair{DesktopNet::None, std::string_view("none")},
                                      std::pair{DesktopNet::SystemProxy, std::string_view("systemProxy")},
                                      std::pair{DesktopNet::Tun, std::string_view("tun")}};
    static constexpr DesktopNet fallback = DesktopNet::None;
};

template <typename E> QString enumName(E value)
{
    for (const auto &[v, name] : EnumNames<E>::names)
        if (v == value)
            return QString::fromLatin1(name.data(), qsizetype(name.size()));
    return {};
}

// The value whose name equals `name` exactly, or none.
template <typename E> std::optional<E> enumFromName(QStringView name)
{
    for (const auto &[v, n] : EnumNames<E>::names)
        if (name == QLatin1StringView(n.data(), qsizetype(n.size())))
            return v;
    return std::nullopt;
}

// The value whose name equals `name`, or the enumeration's default.
template <typename E> E enumFromNameOr(QStringView name) { return enumFromName<E>(name).value_or(EnumNames<E>::fallback); }

// The state the connect button draws for a tunnel status.
PowerState powerStateFor(VpnStatus status);

// Status title on the home screen: "Connected", "Connecting…", "Reconnecting…", "Tap to connect",
// "Connection failed".
QString statusTitle(VpnStatus status);

// The connect button's accessible name: "Disconnect", "Cancel" or "Connect".
QString powerAccessibleName(PowerState state);

QString proxyModeTitle(ProxyMode mode);
QString proxyModeExplanation(ProxyMode mode);
QString splitModeTitle(SplitMode mode);
QString splitModeExplanation(SplitMode mode);

} // namespace velmora
