#pragma once

#include "core/apprecord.h"

#include <QList>
#include <QSet>
#include <QString>

namespace velmora {

// The split tunnelling screen's list: which of `apps` it shows and in which order, as
// positions in `apps`. System apps only with `showSystem`; a search (trimmed, in lower case)
// keeps an app whose name in lower case holds it, or else whose identifier, as it is, holds
// it; selected apps first, each group in the platform's order.
QList<qsizetype> listedApps(const QList<AppRecord> &apps, bool showSystem, const QString &search, const QSet<QString> &selection);

// The tile shown for an app without an icon: the name's first character (grapheme) in upper
// case; empty for an empty name.
QString initialOf(const QString &name);

// «3 selected».
QString selectedCountText(qsizetype count);

} // namespace velmora
