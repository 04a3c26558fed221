#include "platformhost.h"

#include <QGuiApplication>
#include <QWindow>

// Linux needs no preparation: the desktop draws the title bar and Qt reads the theme.
namespace velmora::host {

void prepareProcess() {}
void finishProcess() {}
void decorateWindow(QWindow &) {}

namespace {
// X11 keeps a window's opacity as _NET_WM_WINDOW_OPACITY for the compositor; other platforms
// (Wayland, offscreen) have none and warn.
bool hasWindowOpacity() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
} // namespace

void concealWindow(QWindow &window)
{
    if (hasWindowOpacity())
        window.setOpacity(0);
}

void revealWindow(QWindow &window)
{
    if (hasWindowOpacity())
        window.setOpacity(1);
}

} // namespace velmora::host
