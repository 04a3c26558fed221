#include "platform/platform.h"
#include "platform/windows/win32/system.h"

namespace velmora::platform {

QCoro::Task<std::optional<bool>> systemPrefersReducedMotion()
{
    // "Animate controls and elements inside windows" is what Windows' own animation setting
    // switches off.
    const std::optional<bool> animations = win32::clientAreaAnimationsEnabled();
    if (!animations)
        co_return std::nullopt;
    co_return !*animations;
}

} // namespace velmora::platform
