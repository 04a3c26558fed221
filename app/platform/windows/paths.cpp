#include "platform/platform.h"
#include "platform/windows/win32/system.h"

#include <QDir>

namespace velmora::platform {

QString preferencesFolder()
{
    QString base = QDir::fromNativeSeparators(QString::fromStdWString(win32::roamingAppDataFolder()));
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral("AppData/Roaming"));
    return QDir(base).filePath(QStringLiteral("Velmora/Velmora"));
}

} // namespace velmora::platform
