#include "platform/linux/desktopentries.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

namespace velmora::platform::desktop {

namespace {

// Bounds against hostile or broken files: a desktop entry is a few kilobytes (a big one, with
// every translation, some tens). Beyond this only the start of a desktop file is read.
constexpr qint64 kMaxDesktopFileBytes = 256 * 1024;
// At most this many desktop files are looked at in all, at most this deep below applications/.
constexpr int kMaxDesktopFiles = 5000;
constexpr int kMaxDepth = 4;

struct Walk {
    const std::function<bool(const QFileInfo &, const QString &)> &visit;
    QSet<QString> seen; // desktop file ids met so far: the first folder's file decides
    int filesLeft = kMaxDesktopFiles;
    bool stopped = false;
};

// The desktop files below `folder`; `prefix` makes the desktop file id of a subfolder's file.
void walkFolder(Walk &walk, const QString &folder, const QString &prefix, int depth)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                                             QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (walk.filesLeft <= 0 || walk.stopped)
            return;
        if (entry.isDir()) {
            if (depth < kMaxDepth && !entry.isSymLink())
                walkFolder(walk, entry.filePath(), prefix + entry.fileName() + QLatin1Char('-'), depth + 1);
            continue;
        }
        if (!entry.fileName().endsWith(QLatin1String(".desktop")))
            continue;
        --walk.filesLeft;
        const QString id = prefix + entry.completeBaseName();
        if (walk.seen.contains(id))
            continue;
        walk.seen.insert(id);
        // A FIFO or device under that name would block the read or never end.
        if (entry.isFile() && !walk.visit(entry, id))
            walk.stopped = true;
    }
}

} // namespace

QStringList dataFolders()
{
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << QDir::cleanPath(home);
    QString rest = qEnvironmentVariable("XDG_DATA_DIRS");
    if (rest.isEmpty())
        rest = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString &folder : rest.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder) && !folders.contains(QDir::cleanPath(folder)))
            folders << QDir::cleanPath(folder);
    }
    return folders;
}

QString unescape(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case u's': out += u' '; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        default: out += next; break;
        }
    }
    return out;
}

std::optional<QHash<QString, QString>> readEntry(const QString &path, QStringView group)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(kMaxDesktopFileBytes);
    if (bytes.size() == kMaxDesktopFileBytes && !file.atEnd())
        bytes.truncate(bytes.lastIndexOf('\n') + 1);
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    QHash<QString, QString> keys;
    bool inEntry = false;
    bool seenEntry = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inEntry)
                break; // the group ended; the rest belongs to actions
            inEntry = line.size() == group.size() + 2 && line.endsWith(u']') && line.mid(1, group.size()) == group;
            seenEntry = seenEntry || inEntry;
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toString();
        if (!keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed().toString());
    }
    if (!seenEntry)
        return std::nullopt;
    return keys;
}

bool isTrue(const QString &value) { return value.compare(u"true", Qt::CaseInsensitive) == 0; }

void walk(const QStringList &folders, const std::function<bool(const QFileInfo &file, const QString &id)> &visit)
{
    Walk state{.visit = visit, .seen = {}};
    for (const QString &folder : folders) {
        if (state.stopped || state.filesLeft <= 0)
            return;
        walkFolder(state, folder + QStringLiteral("/applications"), QString(), 0);
    }
}

} // namespace velmora::platform::desktop
