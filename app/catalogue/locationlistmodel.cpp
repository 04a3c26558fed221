/*
 * Turns the catalogue's locations into rows for a list view. A change signal leads to refresh,
 * which has snapshot build new rows and compares them with m_rows. The view reads only m_rows, so
 * it shows the state of the last refresh and not the live catalogue.
 */
#include "catalogue/locationlistmodel.h"

#include "catalogue/catalogue.h"
#include "core/displaytexts.h"
#include "core/protocols.h"

namespace velmora {

LocationListModel::LocationListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void LocationListModel::setCatalogue(Catalogue *catalogue)
{
    if (m_catalogue == catalogue)
        return;
    // Without this the former catalogue would go on triggering refreshes. A catalogue destroyed in
    // the meantime reads as null through the QPointer.
    if (m_catalogue)
        disconnect(m_catalogue, nullptr, this, nullptr);
    m_catalogue = catalogue;
    if (catalogue)
        connect(catalogue, &Catalogue::changed, this, &LocationListModel::refresh);
    // Runs for null too: snapshot is empty then, which clears the former rows.
    refresh();
}

QList<LocationListModel::Row> LocationListModel::snapshot() const
{
    QList<Row> rows;
    if (!m_catalogue)
        return rows;
    const auto &selected = m_catalogue->selectedLocationId();
    for (const LocationPtr &location : m_catalogue->locations()) {
        rows.append(Row{location->id, location->name, location->flag(), endpointTypesLine(*location),
                        latencyText(location->latency),
                        protocol::choiceLabel(protocolKeyFor(*location, m_catalogue->protocolChoice())),
                        int(latencyTone(location->latency)), selected && *selected == location->id});
    }
    return rows;
}

void LocationListModel::refresh()
{
    QList<Row> rows = snapshot();
    // The size test must come first, as std::equal with three iterators would read past the end of
    // a shorter m_rows. Only ids and names in order decide; a new latency or selection leaves the
    // list the same.
    const bool sameList = rows.size() == m_rows.size() &&
                          std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                                     [](const Row &a, const Row &b) { return a.id == b.id && a.name == b.name; });
    if (!sameList) {
        // Worked out before the move below empties rows.
        const bool countChanges = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        // Stored before the signal, because views call data() in answer to it.
        m_rows[i] = rows[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

int LocationListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant LocationListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IdRole: return row.id;
    case NameRole: return row.name;
    case FlagRole: return row.flag;
    case TypesRole: return row.types;
    case LatencyTextRole: return row.latencyText;
    case LatencyToneRole: return row.latencyTone;
    case ProtocolLabelRole: return row.protocolLabel;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const
{
    return {{IdRole, "locationId"},       {NameRole, "name"},         {FlagRole, "flag"},
            {TypesRole, "types"},         {LatencyTextRole, "latency"}, {LatencyToneRole, "latencyTone"},
            {ProtocolLabelRole, "protocol"}, {SelectedRole, "chosen"}};
}

} // namespace velmora
