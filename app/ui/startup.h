#pragma once

#include "appenvironment.h"

#include <QString>

class QQuickView;

namespace velmora::ui {

// The outside world of the desktop app: the settings file, the keyring, sing-box and how it
// attaches, all as this operating system has them. The host adds the URL launcher and
// the clipboard.
AppEnvironment desktopEnvironment(const QString &assetsFolder);

// Shapes the main window: title, place, size, page colour, and the root screen in it.
// Returns false (with the engine's errors on standard error) when the root cannot load.
bool loadMainView(QQuickView &view);

// The controls' style and Velmora's types; call once, before the first QML engine exists.
void prepareQml();

} // namespace velmora::ui
