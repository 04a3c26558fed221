#pragma once

#include "controller/appenvironment.h"

namespace velmora {

// The outside world as this computer has it: the settings file, the keyring, the assets
// beside the executable (share/velmora/assets when installed), sing-box and how it attaches,
// and the desktop's way of opening addresses. The window adds its clipboard.
AppEnvironment systemEnvironment();

} // namespace velmora
