#pragma once

class QWindow;

// What the host does differently per operating system.
namespace velmora::host {

// Before anything else: console for debugging and COM on Windows.
void prepareProcess();
// After the event loop has ended.
void finishProcess();
// Once the main window exists: the title bar follows the system's app theme on Windows.
void decorateWindow(QWindow &window);
// Keeps a window out of sight while it is shown, until revealWindow(): it is there for Qt and
// draws its frames, but the desktop shows nothing of it. Linux on X11: opacity 0 (a compositing
// desktop draws nothing of the window; without a compositor it shows at once; Wayland shows a
// window only once it has drawn anyway); Windows: DWM cloaks it (a transparent layered window
// would not show what Direct3D's swap chain draws).
void concealWindow(QWindow &window);
void revealWindow(QWindow &window);

} // namespace velmora::host
