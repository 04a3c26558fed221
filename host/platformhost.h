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

} // namespace velmora::host
