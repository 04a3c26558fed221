#pragma once

// Plain Win32, no Qt.

#include <windows.h>

namespace velmora::win32 {

// Makes the title bar of a top-level window dark or light, following the "app mode" colour
// setting of the current user. Leaves it alone when the setting cannot be read.
void applyTitleBarTheme(HWND window);

// Whether a window message may announce a change of that setting.
bool isThemeChangeMessage(UINT message);

// Hides a window from the screen, or shows it again, without hiding it from the program: a
// cloaked window keeps receiving WM_PAINT and presenting frames, but the desktop does not
// compose it on screen until it is uncloaked.
void setCloaked(HWND window, bool cloaked);

} // namespace velmora::win32
