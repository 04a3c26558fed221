#pragma once

// Plain Win32, no Qt.

#include <windows.h>

namespace velmora::win32 {

// Makes the title bar of a top-level window dark or light, following the "app mode" colour
// setting of the current user. Leaves it alone when the setting cannot be read.
void applyTitleBarTheme(HWND window);

// Whether a window message may announce a change of that setting.
bool isThemeChangeMessage(UINT message);

} // namespace velmora::win32
