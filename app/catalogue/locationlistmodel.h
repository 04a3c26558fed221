#pragma once

#include "core/location.h"

#include <QAbstractListModel>
#include <QPointer>

namespace velmora {

class Catalogue;

// The catalogue's locations as the picker lists them. Rows are updated in place while the
// list keeps its locations, so a latency arriving does not rebuild the cards (focus, hover
// and running animations stay).
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        FlagRole,
        TypesRole,        // "hysteria2 · vless"
        LatencyTextRole,  // "143 ms", "timeout", "" while measuring
        LatencyToneRole,  // velmora::Tone
        ProtocolLabelRole,
        SelectedRole,
    };

    explicit LocationListModel(QObject *parent = nullptr);

    // The catalogue listed; none lists nothing.
    void setCatalogue(Catalogue *catalogue);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Re-reads the catalogue: changed rows in place, a reset when the list itself changed.
    void refresh();

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        QString id, name, flag, types, latencyText, protocolLabel;
        int latencyTone = 0;
        bool selected = false;
        bool operator==(const Row &) const = default;
    };
    QList<Row> snapshot() const;

    QPointer<Catalogue> m_catalogue;
    QList<Row> m_rows;
};

} // namespace velmora
