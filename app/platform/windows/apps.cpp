#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace velmora::platform {

// Windows offers no list here: split tunnelling keeps its stored identifiers and lists none.
QCoro::Task<QList<AppRecord>> appList(bool includeSystem)
{
    Q_UNUSED(includeSystem);
    co_return QList<AppRecord>();
}

// An identifier that is the full path of a program is matched as that path (sing-box compares
// a connection's process path with it); any other identifier resolves to nothing.
QList<AppExecutables> appExecutables(const QStringList &ids)
{
    QList<AppExecutables> result;
    result.reserve(ids.size());
    for (const QString &id : ids) {
        AppExecutables app{.id = id, .paths = {}, .names = {}};
        const QFileInfo info(id);
        if (QDir::isAbsolutePath(id) && info.isFile() && id.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            app.paths << QDir::toNativeSeparators(QDir::cleanPath(id));
        result << app;
    }
    return result;
}

} // namespace velmora::platform
