/*
 * Keeps the state of one opening of the screen and derives the rows from it. open() resets the
 * state and starts load(), which fills in the apps and icons when the source answers; refresh()
 * then filters them and hands the rows to the model. User edits change the selection or mode,
 * signal changed() and pass the result on through save(). Two counters guard against late
 * arrivals: the session number for close(), the generation for loads.
 */
#include "splitapps/splitappseditor.h"

#include "splitapps/applistfilter.h"

#include <QPointer>
#include <QtDebug>
#include <QUrl>

#include <algorithm>

namespace velmora {

SplitAppsEditor::SplitAppsEditor(AppListSource source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_icons(std::make_shared<AppIcons>())
    , m_rows(new SplitAppRows(this))
{
}

int SplitAppsEditor::open(SplitMode mode, const QSet<QString> &apps)
{
    ++m_session;
    m_open = true;
    m_mode = mode;
    m_selection = apps;
    m_search.clear();
    m_showSystem = false;
    m_apps.clear();
    m_icons->replace({});
    // Empties the rows of the previous opening at once; load() then signals changed() for all the
    // values reset here.
    refresh();
    load();
    return m_session;
}

void SplitAppsEditor::close(int session)
{
    if (session != m_session || !m_open)
        return;
    m_open = false;
    // Makes an answer still on its way out of date, even if the screen is opened again before it
    // arrives.
    ++m_generation;
    m_apps.clear();
    m_icons->replace({});
    m_selection.clear();
    m_search.clear();
    m_showSystem = false;
    m_loading = true;
    refresh();
    Q_EMIT changed();
}

QCoro::Task<> SplitAppsEditor::load()
{
    const quint64 generation = ++m_generation;
    m_loading = true;
    Q_EMIT changed();
    // The editor can be destroyed during the wait, so `self` is tested before any member is
    // touched again.
    const QPointer<SplitAppsEditor> self(this);
    QList<AppRecord> apps;
    if (m_source) {
        try {
            apps = co_await m_source(m_showSystem);
        } catch (const std::exception &failure) {
            // Nothing to list: the screen says so, and the selection stays as it is.
            qWarning().noquote() << "The installed applications could not be listed:" << failure.what();
        }
    }
    // Dropped when the screen has gone or a newer load started meanwhile.
    if (!self || generation != m_generation || !m_open)
        co_return;
    m_apps = std::move(apps);
    QHash<QString, QByteArray> icons;
    for (const AppRecord &app : std::as_const(m_apps)) {
        if (!app.icon.isEmpty())
            icons.insert(app.package, app.icon);
    }
    m_icons->replace(std::move(icons));
    // Raised before refresh() builds the addresses: each load gives the icons new ones, so an
    // image cached under an old address is not shown for the new data.
    ++m_iconVersion;
    m_loading = false;
    refresh();
    Q_EMIT changed();
}

void SplitAppsEditor::refresh()
{
    QList<SplitAppRow> rows;
    const QList<qsizetype> listed = listedApps(m_apps, m_showSystem, m_search, m_selection);
    rows.reserve(listed.size());
    for (const qsizetype i : listed) {
        const AppRecord &app = m_apps[i];
        QString icon;
        if (!app.icon.isEmpty()) {
            // The encoded identifier is filled in last, because its own percent signs could be
            // taken for place markers by a later arg().
            icon = QStringLiteral("image://%1/%2/%3")
                       .arg(QLatin1String(AppIcons::kProvider))
                       .arg(m_iconVersion)
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(app.package)));
        }
        rows.append(SplitAppRow{.identifier = app.package,
                                .name = app.name,
                                .initial = initialOf(app.name),
                                .icon = icon,
                                .selected = m_selection.contains(app.package)});
    }
    m_rows->show(std::move(rows));
}

void SplitAppsEditor::save()
{
    // A set has no fixed order; sorting gives the same list for the same selection.
    QStringList apps(m_selection.begin(), m_selection.end());
    apps.sort();
    Q_EMIT saveRequested(m_mode, apps);
}

void SplitAppsEditor::chooseMode(SplitMode mode)
{
    if (!m_open)
        return;
    m_mode = mode;
    Q_EMIT changed();
    save();
}

void SplitAppsEditor::toggle(const QString &identifier)
{
    // close() has emptied the selection, so a late click let through here would ask to store a
    // list without the user's earlier choices.
    if (!m_open)
        return;
    // remove() returns false when the identifier was not in the set, which is the case for adding
    // it.
    if (!m_selection.remove(identifier))
        m_selection.insert(identifier);
    refresh();
    Q_EMIT changed();
    save();
}

void SplitAppsEditor::clear()
{
    if (!m_open)
        return;
    m_selection.clear();
    refresh();
    Q_EMIT changed();
    save();
}

void SplitAppsEditor::setShowSystem(bool shown)
{
    if (!m_open || shown == m_showSystem)
        return;
    m_showSystem = shown;
    // Applies the switch to the apps already held, without waiting for the new list. load()
    // signals changed(), so it is not emitted here.
    refresh();
    load();
}

void SplitAppsEditor::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    refresh();
    Q_EMIT changed();
}

// Counts the whole selection, including identifiers that the filter hides or the loaded list
// lacks.
QString SplitAppsEditor::selectedText() const { return selectedCountText(m_selection.size()); }

QAbstractItemModel *SplitAppsEditor::rowModel() const { return m_rows; }

QVariantList SplitAppsEditor::modes()
{
    QVariantList modes;
    for (const SplitMode mode : {SplitMode::Bypass, SplitMode::Only}) {
        modes.append(QVariantMap{{QStringLiteral("mode"), int(mode)},
                                 {QStringLiteral("title"), splitModeTitle(mode)},
                                 {QStringLiteral("subtitle"), splitModeExplanation(mode)}});
    }
    return modes;
}

int SplitAppsEditor::openStored()
{
    // Without a stored selection handed in, the screen starts in Bypass mode with nothing
    // selected.
    const auto [mode, apps] = m_stored ? m_stored() : std::pair<SplitMode, QSet<QString>>{SplitMode::Bypass, {}};
    return open(mode, apps);
}

} // namespace velmora
