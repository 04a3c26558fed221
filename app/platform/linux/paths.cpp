#include "platform/platform.h"

#include <QDir>
#include <QStandardPaths>

namespace velmora::platform {

QString preferencesFolder()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and defaults to ~/.config.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("Velmora/Velmora"));
}

} // namespace velmora::platform
