/*
 * Works out which apps a screen lists and the short texts around them. Nothing is kept between
 * calls, and the app records are only read.
 */
#include "splitapps/applistfilter.h"

#include <QTextBoundaryFinder>

namespace velmora {

QList<qsizetype> listedApps(const QList<AppRecord> &apps, bool showSystem, const QString &search, const QSet<QString> &selection)
{
    const QString query = search.trimmed().toLower();
    QList<qsizetype> selected;
    QList<qsizetype> others;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const AppRecord &app = apps[i];
        if (app.system && !showSystem)
            continue;
        if (!query.isEmpty() && !app.name.toLower().contains(query) && !app.package.contains(query))
            continue;
        (selection.contains(app.package) ? selected : others).append(i);
    }
    return selected + others;
}

QString initialOf(const QString &name)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // With an empty name there is no next boundary and toNextBoundary() gives -1, hence the test.
    // Upper case can be longer than the grapheme: "ß" gives "SS".
    return end <= 0 ? QString() : name.left(end).toUpper();
}

QString selectedCountText(qsizetype count) { return QStringLiteral("%1 selected").arg(count); }

} // namespace velmora
