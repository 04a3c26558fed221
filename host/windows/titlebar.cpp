#include "titlebar.h"

#include <dwmapi.h>

namespace velmora::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers do not name.
constexpr DWORD kUseImmersiveDarkMode = 20;

} // namespace

void applyTitleBarTheme(HWND window)
{
    DWORD appsUseLightTheme = 0;
    DWORD size = sizeof appsUseLightTheme;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &appsUseLightTheme, &size) != ERROR_SUCCESS)
        return;
    const BOOL dark = appsUseLightTheme == 0;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

bool isThemeChangeMessage(UINT message)
{
    // Switching between light and dark broadcasts WM_SETTINGCHANGE ("ImmersiveColorSet");
    // a new accent colour sends WM_DWMCOLORIZATIONCOLORCHANGED.
    return message == WM_SETTINGCHANGE || message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

void setCloaked(HWND window, bool cloaked)
{
    const BOOL value = cloaked ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DWMWA_CLOAK, &value, sizeof value);
}

} // namespace velmora::win32
