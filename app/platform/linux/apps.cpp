// The installed applications, as the desktop's menus know them: the XDG desktop entries
// (.desktop files) in $XDG_DATA_HOME/applications and in each $XDG_DATA_DIRS/applications.

#include "platform/platform.h"
#include "platform/linux/desktopentries.h"

#include <QCollator>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace velmora::platform {

namespace {

// Bounds against hostile or broken files: an application icon is a few kilobytes as PNG,
// rarely more than a hundred as SVG. Beyond this an icon is left out.
constexpr qint64 kMaxIconBytes = 256 * 1024;

using desktop::isTrue;
using desktop::unescape;

// The locale's keys to try for a localised value, most specific first: "de_CH", "de".
QStringList localeKeys()
{
    const QString name = QLocale::system().name(); // lang_COUNTRY
    QStringList keys;
    if (name.isEmpty() || name == u"C")
        return keys;
    keys << name;
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    if (underscore > 0)
        keys << name.left(underscore);
    return keys;
}

QStringList listValue(const QString &value) { return value.split(QLatin1Char(';'), Qt::SkipEmptyParts); }

// Whether the bytes are an image the screens can draw: PNG, SVG or XPM.
bool isDrawableImage(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return true;
    const QByteArray head = bytes.left(4096);
    return head.contains("<svg") || head.startsWith("/* XPM */");
}

// The bytes of an icon file, when it is a regular file of a drawable image within the bound.
QByteArray readIcon(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0 || info.size() > kMaxIconBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(kMaxIconBytes + 1);
    if (bytes.size() > kMaxIconBytes || !isDrawableImage(bytes))
        return {};
    return bytes;
}

// Finds an entry's Icon= in the hicolor theme and the pixmaps of the data folders (and
// ~/.icons first), preferring a PNG of 48–64 px, then the scalable SVG, then the PNG nearest
// to that size, then the pixmaps.
class IconFinder {
public:
    explicit IconFinder(const QStringList &dataFolders)
    {
        m_themes << QDir::homePath() + QStringLiteral("/.icons/hicolor");
        for (const QString &folder : dataFolders) {
            m_themes << folder + QStringLiteral("/icons/hicolor");
            m_pixmaps << folder + QStringLiteral("/pixmaps");
        }
        m_themes.removeIf([](const QString &theme) { return !QFileInfo(theme).isDir(); });
        m_pixmaps.removeIf([](const QString &folder) { return !QFileInfo(folder).isDir(); });
    }

    QByteArray find(const QString &icon) const
    {
        if (icon.isEmpty())
            return {};
        if (QDir::isAbsolutePath(icon))
            return readIcon(icon);
        if (icon.contains(QLatin1Char('/')) || icon.startsWith(QLatin1Char('.')))
            return {};
        QString name = icon;
        for (const char *suffix : {".png", ".svg", ".xpm"}) {
            if (name.endsWith(QLatin1String(suffix)))
                name.chop(4);
        }
        const auto inThemes = [&](const QString &sizeFolder, const char *extension) {
            for (const QString &theme : m_themes) {
                QByteArray bytes = readIcon(QStringLiteral("%1/%2/apps/%3.%4").arg(theme, sizeFolder, name, QLatin1String(extension)));
                if (!bytes.isEmpty())
                    return bytes;
            }
            return QByteArray();
        };
        for (const char *size : {"48x48", "64x64"}) {
            if (QByteArray bytes = inThemes(QLatin1String(size), "png"); !bytes.isEmpty())
                return bytes;
        }
        if (QByteArray bytes = inThemes(QStringLiteral("scalable"), "svg"); !bytes.isEmpty())
            return bytes;
        for (const char *size : {"72x72", "96x96", "128x128", "32x32", "256x256", "24x24", "22x22", "512x512", "16x16"}) {
            if (QByteArray bytes = inThemes(QLatin1String(size), "png"); !bytes.isEmpty())
                return bytes;
        }
        for (const QString &folder : m_pixmaps) {
            for (const char *extension : {"png", "svg", "xpm"}) {
                QByteArray bytes = readIcon(QStringLiteral("%1/%2.%3").arg(folder, name, QLatin1String(extension)));
                if (!bytes.isEmpty())
                    return bytes;
            }
        }
        return {};
    }

private:
    QStringList m_themes;
    QStringList m_pixmaps;
};

struct Scan {
    QStringList locales;
    bool includeSystem = false;
    IconFinder icons;
    QList<AppRecord> apps;
};

// An entry "belongs to the desktop itself" (system) when its categories name one of the two
// main categories of the desktop's own tools, System or Settings (terminals, monitors,
// control panels), or when OnlyShowIn ties it to particular desktops (a part of that desktop
// rather than an application of its own).
bool isSystemEntry(const QHash<QString, QString> &keys)
{
    const QStringList categories = listValue(keys.value(QStringLiteral("Categories")));
    return categories.contains(QLatin1String("System")) || categories.contains(QLatin1String("Settings")) ||
           !listValue(keys.value(QStringLiteral("OnlyShowIn"))).isEmpty();
}

void readEntry(Scan &scan, const QString &path, const QString &id)
{
    const auto keys = desktop::readEntry(path);
    if (!keys || keys->value(QStringLiteral("Type")) != u"Application" || isTrue(keys->value(QStringLiteral("Hidden"))) ||
        isTrue(keys->value(QStringLiteral("NoDisplay"))))
        return;
    QString name;
    for (const QString &locale : scan.locales) {
        name = unescape(keys->value(QStringLiteral("Name[%1]").arg(locale))).trimmed();
        if (!name.isEmpty())
            break;
    }
    if (name.isEmpty())
        name = unescape(keys->value(QStringLiteral("Name"))).trimmed();
    if (name.isEmpty())
        return; // Name is required: not a valid entry
    const bool system = isSystemEntry(*keys);
    if (system && !scan.includeSystem)
        return;
    scan.apps.append(AppRecord{.package = id,
                               .name = name,
                               .icon = scan.icons.find(unescape(keys->value(QStringLiteral("Icon"))).trimmed()),
                               .system = system});
}

QList<AppRecord> scanApplications(QStringList folders, QStringList locales, bool includeSystem)
{
    Scan scan{.locales = std::move(locales), .includeSystem = includeSystem, .icons = IconFinder(folders), .apps = {}};
    desktop::walk(folders, [&](const QFileInfo &file, const QString &id) {
        readEntry(scan, file.filePath(), id);
        return true;
    });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(scan.apps.begin(), scan.apps.end(), [&](const AppRecord &a, const AppRecord &b) {
        const int order = collator.compare(a.name, b.name);
        return order != 0 ? order < 0 : a.package < b.package;
    });
    return scan.apps;
}

} // namespace

QCoro::Task<QList<AppRecord>> appList(bool includeSystem)
{
    // The folders and locale are read here; the files on a worker thread, so that a slow disk
    // or a large menu never holds up the screens.
    QFuture<QList<AppRecord>> scanning = QtConcurrent::run(scanApplications, desktop::dataFolders(), localeKeys(), includeSystem);
    co_return co_await scanning;
}

} // namespace velmora::platform
