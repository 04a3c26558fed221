#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace velmora {

struct SplitAppRow {
    QString identifier;
    QString name;
    QString initial; // the tile's letter when there is no icon
    QString icon;    // the icon's image address; empty without one
    bool selected = false;

    friend bool operator==(const SplitAppRow &, const SplitAppRow &) = default;
};

// The split tunnelling screen's rows. A change that only moves one row (a row ticked joins the
// selected ones at the top) and changes rows in place is told as that move and those changes,
// so the row's own delegate stays and animates its check box; anything else resets the list.
class SplitAppRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdentifierRole = Qt::UserRole + 1, NameRole, InitialRole, IconRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void show(QList<SplitAppRow> rows);
    const QList<SplitAppRow> &rows() const { return m_rows; }

private:
    bool moveOne(const QList<SplitAppRow> &next);
    void updateInPlace(const QList<SplitAppRow> &next);

    QList<SplitAppRow> m_rows;
};

} // namespace velmora
