#pragma once

#include "securestore.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The calls Velmora makes to the operating system. Each OS has one implementation
// (platform/linux, platform/windows), chosen by the build.
namespace velmora::platform {

// The folder of the preferences file: the roaming application data on Windows,
// $XDG_CONFIG_HOME/Velmora/Velmora on Linux.
QString preferencesFolder();

// The secure store of the current user: DPAPI on Windows, the Secret Service on Linux.
std::unique_ptr<SecureStore> createSecureStore();

// Whether the desktop asks applications to reduce motion; none when it cannot tell.
QCoro::Task<std::optional<bool>> systemPrefersReducedMotion();

} // namespace velmora::platform
