#include "platformhost.h"

// Linux needs no preparation: the desktop draws the title bar and Qt reads the theme.
namespace velmora::host {

void prepareProcess() {}
void finishProcess() {}
void decorateWindow(QWindow &) {}

} // namespace velmora::host
