#include "platform/platform.h"

namespace velmora::platform {

// Winsock keeps no queue of ICMP errors for a socket: the caller falls back to what Qt saw.
bool keepDatagramErrors(qintptr) { return false; }

std::optional<DatagramError> takeDatagramError(qintptr) { return std::nullopt; }

} // namespace velmora::platform
