#pragma once

// The XDG desktop entries (.desktop files) as the Linux platform reads them: where they are,
// which file a desktop file id names, and the keys of their [Desktop Entry] group. Shared by
// the application list and the lookup of the applications' programs.

#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora::platform::desktop {

// $XDG_DATA_HOME, then each $XDG_DATA_DIRS, with the base-directory specification's defaults;
// relative paths are not valid there and are skipped.
QStringList dataFolders();

// A value's escapes: \s \n \t \r \\.
QString unescape(QStringView value);

// The keys of a file's [Desktop Entry] group (or of the group named), the first of each key
// kept; none when the file cannot be read or has no such group. Only the file's first 256 KiB are read (a line cut
// there is dropped); bytes that are not UTF-8 become replacement characters.
std::optional<QHash<QString, QString>> readEntry(const QString &path, QStringView group = u"Desktop Entry");

bool isTrue(const QString &value);

// Calls `visit` with each desktop file below each folder's applications/ and its desktop file
// id ("kde4/a.desktop" is "kde4-a"), the first time that id is met: an earlier folder's file
// decides, whatever it says. Subfolders are followed at most 4 deep, and at most 5000 files
// are looked at in all. `visit` returns false to end the walk.
void walk(const QStringList &folders, const std::function<bool(const QFileInfo &file, const QString &id)> &visit);

} // namespace velmora::platform::desktop
