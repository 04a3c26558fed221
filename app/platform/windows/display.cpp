#include "platform/platform.h"

namespace velmora::platform {

// Direct3D always has a device; without a graphics processor Windows supplies its own fast
// software one.
bool hasGraphicsHardware() { return true; }

} // namespace velmora::platform
