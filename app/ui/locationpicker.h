#pragma once

#include "catalogue/locationlistmodel.h"
#include "catalogue/catalogue.h"
#include "probes/protocolprober.h"
#include "core/location.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora::ui {

// The location picker's state while it is open: which location the globe shows, and the
// choice that is committed after the short fly to it. Everything else is read from the
// catalogue it is given (`catalogue: Catalogue`); latencies are measured by `probes`.
class LocationPicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::Catalogue *catalogue READ catalogue WRITE setCatalogue NOTIFY catalogueChanged)
    Q_PROPERTY(velmora::ProtocolProber *probes MEMBER m_probes NOTIFY probesChanged)
    Q_PROPERTY(velmora::LocationListModel *locations READ locations CONSTANT)
    Q_PROPERTY(bool smartHighlighted READ smartHighlighted NOTIFY highlightChanged)
    Q_PROPERTY(QString highlightedId READ highlightedId NOTIFY highlightChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY highlightChanged)
    Q_PROPERTY(QString globeCountry READ globeCountry NOTIFY highlightChanged)
    Q_PROPERTY(QString globeLabel READ globeLabel NOTIFY highlightChanged)
    Q_PROPERTY(bool smartSelected READ smartSelected NOTIFY selectionChanged)
    Q_PROPERTY(bool reducedMotion MEMBER m_reducedMotion NOTIFY reducedMotionChanged)

public:
    explicit LocationPicker(QObject *parent = nullptr);
    ~LocationPicker() override;

    Catalogue *catalogue() const { return m_catalogue; }
    void setCatalogue(Catalogue *catalogue);
    LocationListModel *locations() const { return m_model; }
    bool smartHighlighted() const { return !m_highlighted.has_value(); }
    QString highlightedId() const { return m_highlighted.value_or(QString()); }
    QString headline() const;
    QString globeCountry() const;
    QString globeLabel() const;
    bool smartSelected() const;

    // Called when the screen opens: highlights the current choice and measures latencies.
    Q_INVOKABLE void open();
    Q_INVOKABLE void measureLatencies();
    // Highlights a choice, then commits it once the globe has flown there, unless the
    // screen closed meanwhile; emits finished() for the screen to close.
    Q_INVOKABLE void chooseSmart();
    Q_INVOKABLE void choose(const QString &locationId);
    // Shows a location on the globe without choosing it (before its protocol sheet).
    Q_INVOKABLE void highlight(const QString &locationId);
    // The screen is going away: a choice still waiting is dropped.
    Q_INVOKABLE void close();

    // The protocol sheet of a location: [{key, label, current}] in sheet order.
    Q_INVOKABLE QVariantList protocolRows(const QString &locationId) const;
    Q_INVOKABLE void chooseProtocol(const QString &locationId, const QString &key);

    // How long a choice waits for the globe.
    int commitDelayMs() const { return m_reducedMotion ? 150 : 1100; }

Q_SIGNALS:
    void catalogueChanged();
    void probesChanged();
    void highlightChanged();
    void selectionChanged();
    void reducedMotionChanged();
    void finished();

private:
    QCoro::Task<> commit(std::optional<QString> choice, quint64 generation);
    const Location *highlightedLocation() const;

    QPointer<Catalogue> m_catalogue;
    QPointer<ProtocolProber> m_probes;
    LocationListModel *m_model = nullptr;
    std::optional<QString> m_highlighted;
    bool m_reducedMotion = false;
    bool m_closed = false;
    quint64 m_generation = 0; // the newest choice; an older one waiting gives way
};

} // namespace velmora::ui
