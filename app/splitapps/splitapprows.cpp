/*
 * Holds the rows and turns each new list into model signals. show() lets moveOne() bring the held
 * rows into the new order; when that succeeds, updateInPlace() copies the fields that differ,
 * otherwise a reset swaps the whole list. Rows are matched by identifier alone, so a new name or
 * tick does not prevent a move.
 */
#include "splitapps/splitapprows.h"

namespace velmora {

QVariant SplitAppRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SplitAppRow &row = m_rows[index.row()];
    switch (role) {
    case IdentifierRole: return row.identifier;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case InitialRole: return row.initial;
    case IconRole: return row.icon;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> SplitAppRows::roleNames() const
{
    return {{IdentifierRole, "identifier"}, {NameRole, "name"}, {InitialRole, "initial"}, {IconRole, "iconUrl"}, {SelectedRole, "selected"}};
}

void SplitAppRows::show(QList<SplitAppRow> rows)
{
    // The sizes must be equal before moveOne() runs, since it uses the same positions in both
    // lists.
    if (rows.size() == m_rows.size() && moveOne(rows)) {
        updateInPlace(rows);
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Moves the one row that `next` has elsewhere (same rows by identifier otherwise in the same
// order); false when `next` differs in any other way.
bool SplitAppRows::moveOne(const QList<SplitAppRow> &next)
{
    qsizetype first = 0;
    while (first < next.size() && next[first].identifier == m_rows[first].identifier)
        ++first;
    if (first == next.size())
        return true; // no move
    qsizetype last = next.size() - 1;
    // Needs no lower bound: the rows at `first` differ, so the loop stops there at the latest. One
    // replaced row gives first == last, fails both tests below and leads to a reset.
    while (next[last].identifier == m_rows[last].identifier)
        --last;
    const auto sameRun = [&](qsizetype from, qsizetype to, qsizetype count) {
        for (qsizetype k = 0; k < count; ++k) {
            if (m_rows[from + k].identifier != next[to + k].identifier)
                return false;
        }
        return true;
    };
    const qsizetype span = last - first;
    if (m_rows[first].identifier == next[last].identifier && sameRun(first + 1, first, span)) {
        // The row at `first` went down to `last`.
        beginMoveRows({}, int(first), int(first), {}, int(last + 1));
        m_rows.move(first, last);
        endMoveRows();
        return true;
    }
    // Example: A B C D becoming C A B D gives first 0 and last 2; C matches, A B sits one place
    // lower, so row 2 moves to 0.
    if (m_rows[last].identifier == next[first].identifier && sameRun(first, first + 1, span)) {
        // The row at `last` went up to `first`.
        beginMoveRows({}, int(last), int(last), {}, int(first));
        m_rows.move(last, first);
        endMoveRows();
        return true;
    }
    return false;
}

void SplitAppRows::updateInPlace(const QList<SplitAppRow> &next)
{
    // The identifiers already agree at each position here, so only the other fields can differ.
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (m_rows[i] == next[i])
            continue;
        m_rows[i] = next[i];
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

} // namespace velmora
