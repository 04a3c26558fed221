#pragma once

#include <QCoroTask>
#include <QString>

class QQuickView;

namespace velmora::ui {

// Shapes the main window: title, place, size, page colour, and the root screen in it.
// Returns false (with the engine's errors on standard error) when the root cannot load.
bool loadMainView(QQuickView &view);

// The same, but the engine reads the root and everything it imports on its own thread while
// this one goes on serving events (the keyring's replies during the start). Creates the root
// on this thread once it is read.
QCoro::Task<bool> loadMainViewInBackground(QQuickView &view);

// Starts, on a thread of the pool, the work that the first frame would otherwise do on this
// one: the program's fonts, the globe's land dots and the system's font list. Call once the
// application exists.
void prepareFirstFrameInBackground();

// The type every screen uses, carried inside the program.
inline constexpr const char *kUiFontFamily = "Inter";
inline constexpr const char *kMonoFontFamily = "JetBrains Mono";

// Loads the program's fonts and makes the UI family the application's, with the colour
// emoji font as the first fallback of both families. Once per process; prepareQml calls it.
void loadFonts();

// The fonts, the controls' style and Velmora's types; call once, before the first QML
// engine exists.
void prepareQml();

} // namespace velmora::ui
