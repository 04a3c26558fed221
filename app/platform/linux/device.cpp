#include "platform/platform.h"

#include <QSysInfo>

namespace velmora::platform {

QString deviceKind() { return QStringLiteral("linux"); }

QString hostName() { return QSysInfo::machineHostName(); }

} // namespace velmora::platform
