#include "platform/platform.h"
#include "platform/windows/win32/system.h"

#include <QCryptographicHash>
#include <QDir>

namespace velmora::platform {

QString preferencesFolder()
{
    QString base = QDir::fromNativeSeparators(QString::fromStdWString(win32::roamingAppDataFolder()));
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral("AppData/Roaming"));
    return QDir(base).filePath(QStringLiteral("Velmora/Velmora"));
}

InstancePlace instancePlace()
{
    // Named pipes share one namespace for the whole machine: the pipe is named after the
    // user's own local application data folder, and only that user may open it.
    const QString folder = workingFolder();
    const QByteArray digest = QCryptographicHash::hash(folder.toLower().toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return {QDir(folder).filePath(QStringLiteral("velmora.lock")), QStringLiteral("velmora-") + QString::fromLatin1(digest)};
}

} // namespace velmora::platform
