#include "platform/platform.h"

#include <QDir>

namespace velmora::platform {

// Mesa falls back to its CPU rasteriser when the kernel offers no render node.
bool hasGraphicsHardware()
{
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

} // namespace velmora::platform
