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

InstancePlace instancePlace()
{
    // The runtime folder belongs to the user alone (Qt checks its owner and mode) and is
    // emptied at log-out. Qt's own fallback when XDG_RUNTIME_DIR is unset warns on every
    // start; the working folder is just as private and is where what the lock guards lives.
    QString folder;
    if (!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = workingFolder();
    const QDir dir(folder);
    return {dir.filePath(QStringLiteral("velmora.lock")), dir.filePath(QStringLiteral("velmora.socket"))};
}

} // namespace velmora::platform
