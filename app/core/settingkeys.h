#pragma once

#include <array>
#include <string_view>

namespace velmora {

enum class SettingType { Bool, String, StringList };

// One persisted key. Secret keys live in the secure store; the preferences file never
// receives them (a file from an older release may still hold them until they are moved).
struct SettingKey {
    std::string_view name;
    SettingType type;
    bool secret;
    std::string_view defaultValue; // as the readers of the key interpret absence
};

namespace keys {
// Preferences
inline constexpr SettingKey onboarded{"onboarded", SettingType::Bool, false, "false"};
inline constexpr SettingKey proxyMode{"proxyMode", SettingType::String, false, "smart"};
inline constexpr SettingKey ipv6{"ipv6", SettingType::Bool, false, "false"};
inline constexpr SettingKey splitMode{"splitMode", SettingType::String, false, "bypass"};
inline constexpr SettingKey splitApps{"splitApps", SettingType::StringList, false, "[]"};
inline constexpr SettingKey rules{"rules", SettingType::String, false, "[]"};
inline constexpr SettingKey selected{"selected", SettingType::String, false, ""};
inline constexpr SettingKey proto{"proto", SettingType::String, false, "{}"};
inline constexpr SettingKey email{"email", SettingType::String, false, ""};
inline constexpr SettingKey startAtLogin{"startAtLogin", SettingType::Bool, false, "false"};
inline constexpr SettingKey connectOnStart{"connectOnStart", SettingType::Bool, false, "false"};
inline constexpr SettingKey keepInTray{"keepInTray", SettingType::Bool, false, "true"};
inline constexpr SettingKey notifications{"notifications", SettingType::Bool, false, "true"};
// Whether the one notice that closing the window keeps Velmora in the tray has been shown.
inline constexpr SettingKey trayNoticeShown{"trayNoticeShown", SettingType::Bool, false, "false"};
// Whether a subscription is fetched again every 12 hours while Velmora runs.
inline constexpr SettingKey subscriptionAutoUpdate{"subscriptionAutoUpdate", SettingType::Bool, false, "true"};
// Whether a tunnel that stops carrying traffic may move to another protocol (under Auto).
inline constexpr SettingKey switchProtocols{"switchProtocols", SettingType::Bool, false, "true"};
// Secure store
inline constexpr SettingKey token{"token", SettingType::String, true, ""};
inline constexpr SettingKey imported{"imported", SettingType::String, true, ""};
inline constexpr SettingKey apiConfig{"apiConfig", SettingType::String, true, ""};
// The subscription the imported text came from: its address, last Subscription-Userinfo and
// last update, as JSON (the text itself is `imported`).
inline constexpr SettingKey subscription{"subscription", SettingType::String, true, ""};

inline constexpr std::array all{onboarded,      proxyMode,  ipv6,          splitMode,       splitApps,
                                rules,          selected,   proto,         email,           startAtLogin,
                                connectOnStart, keepInTray, notifications, trayNoticeShown, subscriptionAutoUpdate,
                                switchProtocols, token,          imported,   apiConfig,     subscription};
} // namespace keys

} // namespace velmora
