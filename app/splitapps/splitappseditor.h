#pragma once

#include "core/apprecord.h"
#include "core/enums.h"
#include "splitapps/appicons.h"
#include "splitapps/splitapprows.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class QAbstractItemModel;

namespace velmora {

// The split tunnelling screen's own state, from its opening to its closing: the installed
// applications, whether they are loading, whether system ones are shown, the edited mode and
// selection (copies of the stored ones at opening), the search text; and the rows they give.
// It never reads the stored settings itself: open() hands it their values, and each change
// the user makes asks for a save with saveRequested(), without waiting for it.
//
// Its state is the screen's, not the application's: changed() reaches the screen alone.
class SplitAppsEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool showSystem READ showSystem WRITE setShowSystem NOTIFY changed)
    Q_PROPERTY(velmora::SplitMode mode READ mode NOTIFY changed)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY changed)
    Q_PROPERTY(int listedCount READ listedCount NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *rows READ rowModel CONSTANT)
    // The two mode cards: {mode, title, subtitle}.
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)

public:
    // The platform's list of installed applications, system ones only when asked for.
    using AppListSource = std::function<QCoro::Task<QList<AppRecord>>(bool includeSystem)>;

    explicit SplitAppsEditor(AppListSource source, QObject *parent = nullptr);

    // A screen opens: the edited values start from the stored ones, and the list loads. The
    // number returned names this opening for close().
    int open(SplitMode mode, const QSet<QString> &apps);
    // The stored mode and applications, as the owner hands them in.
    using StoredSelection = std::function<std::pair<SplitMode, QSet<QString>>()>;
    void setStoredSelection(StoredSelection stored) { m_stored = std::move(stored); }
    // The screen opens: starts from the stored selection; the opening's number for close().
    Q_INVOKABLE int openStored();
    // The screen of that opening has gone: its state is discarded, and a list still on its way
    // is dropped. An older opening's close (a screen destroyed after the next one opened)
    // changes nothing.
    Q_INVOKABLE void close(int session);
    bool isOpen() const { return m_open; }

    Q_INVOKABLE void chooseMode(velmora::SplitMode mode);
    // Adds the identifier to the selection, or takes it out.
    Q_INVOKABLE void toggle(const QString &identifier);
    Q_INVOKABLE void clear();
    void setShowSystem(bool shown);
    void setSearch(const QString &text);

    bool loading() const { return m_loading; }
    bool showSystem() const { return m_showSystem; }
    SplitMode mode() const { return m_mode; }
    const QString &search() const { return m_search; }
    const QSet<QString> &selection() const { return m_selection; }
    const QList<AppRecord> &apps() const { return m_apps; }
    int selectedCount() const { return int(m_selection.size()); }
    QString selectedText() const;
    int listedCount() const { return m_rows->rowCount(); }
    SplitAppRows *rows() const { return m_rows; }
    static QVariantList modes();

    // What the screen's image provider reads.
    std::shared_ptr<const AppIcons> icons() const { return m_icons; }

Q_SIGNALS:
    void changed();
    // The edited mode and selection (sorted), to be stored.
    void saveRequested(velmora::SplitMode mode, const QStringList &apps);

private:
    StoredSelection m_stored;
    QAbstractItemModel *rowModel() const;
    QCoro::Task<> load();
    void refresh();
    void save();

    AppListSource m_source;
    std::shared_ptr<AppIcons> m_icons;
    SplitAppRows *m_rows;
    bool m_open = false;
    int m_session = 0;
    quint64 m_generation = 0; // of the newest load; older answers are dropped
    quint64 m_iconVersion = 0;
    QList<AppRecord> m_apps;
    bool m_loading = true;
    bool m_showSystem = false;
    SplitMode m_mode = SplitMode::Bypass;
    QSet<QString> m_selection;
    QString m_search;
};

} // namespace velmora
