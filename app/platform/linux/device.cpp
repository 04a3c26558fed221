/*
 * Describes the device with a fixed kind string and Qt's host and system names.
 */
#include "platform/platform.h"

#include <QSysInfo>

namespace velmora::platform {

QString deviceKind() { return QStringLiteral("linux"); }

QString hostName() { return QSysInfo::machineHostName(); }

QString osVersion() { return QSysInfo::prettyProductName(); }

} // namespace velmora::platform
