/*
 * Keeps the location being shown apart from the one the catalogue has stored. Choosing moves the
 * highlight at once; a coroutine then waits out the delay and stores the choice only if it is
 * still the newest, the picker is not closed and a catalogue is set. An empty optional stands for
 * the smart choice, both in the highlight and in a commit. Headline and globe texts are worked out
 * from the highlight on each read, so the change signals are what make QML read them again.
 */
#include "ui/locationpicker.h"

#include "catalogue/catalogue.h"
#include "catalogue/locationlists.h"
#include "core/spawn.h"
#include "core/displaytexts.h"
#include "core/protocols.h"

#include <QCoroTimer>

namespace velmora::ui {

LocationPicker::LocationPicker(QObject *parent)
    : QObject(parent)
    , m_model(new LocationListModel(this))
{
}

void LocationPicker::setCatalogue(Catalogue *catalogue)
{
    if (m_catalogue == catalogue)
        return;
    // Otherwise the former catalogue would go on setting off this picker's signals.
    if (m_catalogue)
        disconnect(m_catalogue, nullptr, this, nullptr);
    m_catalogue = catalogue;
    m_model->setCatalogue(catalogue);
    if (catalogue) {
        // Names and countries may change under the highlight when the list is rebuilt.
        connect(catalogue, &Catalogue::changed, this, &LocationPicker::highlightChanged);
        connect(catalogue, &Catalogue::changed, this, &LocationPicker::selectionChanged);
    }
    Q_EMIT catalogueChanged();
    Q_EMIT highlightChanged();
    Q_EMIT selectionChanged();
}

LocationPicker::~LocationPicker() { close(); }

void LocationPicker::open()
{
    m_highlighted = m_catalogue ? m_catalogue->selectedLocationId() : std::nullopt;
    Q_EMIT highlightChanged();
    measureLatencies();
}

void LocationPicker::measureLatencies()
{
    if (!m_probes || !m_catalogue)
        return;
    // Each location is timed on the endpoint its connection would try first.
    const QMap<QString, QString> choice = m_catalogue->protocolChoice();
    // The lambda holds its own copy of the choice map, so it stays valid after this function has
    // returned.
    spawn(m_probes->measureLatencies(m_catalogue->locations(),
                                     [choice](const Location &location) { return firstEndpointForConnection(location, choice); }));
}

const Location *LocationPicker::highlightedLocation() const
{
    if (!m_catalogue || !m_highlighted)
        return nullptr;
    return m_catalogue->location(*m_highlighted);
}

QString LocationPicker::headline() const
{
    if (!m_highlighted)
        return QStringLiteral("Smart Location · fastest route");
    const Location *location = highlightedLocation();
    // An id the catalogue cannot resolve gives an empty headline, not the smart one.
    return location ? location->flag() + QLatin1Char(' ') + location->name : QString();
}

QString LocationPicker::globeCountry() const
{
    if (!m_highlighted)
        return {};
    const Location *location = highlightedLocation();
    // Empty is kept for the smart choice, so an unresolved id needs a country of its own here.
    return location ? location->countryCode : QStringLiteral("HK");
}

QString LocationPicker::globeLabel() const
{
    const Location *location = highlightedLocation();
    return location ? location->name : QString();
}

bool LocationPicker::smartSelected() const { return !m_catalogue || !m_catalogue->selectedLocationId(); }

void LocationPicker::highlight(const QString &locationId)
{
    m_highlighted = locationId;
    Q_EMIT highlightChanged();
}

void LocationPicker::chooseSmart()
{
    m_highlighted.reset();
    Q_EMIT highlightChanged();
    spawn(commit(std::nullopt, ++m_generation));
}

void LocationPicker::choose(const QString &locationId)
{
    highlight(locationId);
    // Raising the generation makes every commit still waiting stale: with two quick choices
    // numbered 1 and 2, the first wakes holding 1, finds 2 in m_generation and returns without
    // storing.
    spawn(commit(locationId, ++m_generation));
}

void LocationPicker::close() { m_closed = true; }

QCoro::Task<> LocationPicker::commit(std::optional<QString> choice, quint64 generation)
{
    // The picker may be destroyed during either wait, so `self` is tested before any member is
    // read again.
    const QPointer<LocationPicker> self(this);
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(commitDelayMs());
    co_await wait;
    if (!self || m_closed || generation != m_generation || !m_catalogue)
        co_return;
    // Stored; a running tunnel follows the choice by itself.
    co_await m_catalogue->select(choice);
    if (self && !m_closed)
        Q_EMIT finished();
}

QVariantList LocationPicker::protocolRows(const QString &locationId) const
{
    QVariantList rows;
    if (!m_catalogue)
        return rows;
    for (const LocationPtr &location : m_catalogue->locations()) {
        if (location->id != locationId)
            continue;
        const QString current = protocolKeyFor(*location, m_catalogue->protocolChoice());
        for (const QString &key : availableProtocolKeys(*location))
            rows << QVariantMap{{QStringLiteral("key"), key},
                                {QStringLiteral("label"), protocol::label(key).value_or(key)},
                                {QStringLiteral("current"), key == current}};
        break;
    }
    return rows;
}

void LocationPicker::chooseProtocol(const QString &locationId, const QString &key)
{
    if (m_catalogue)
        spawn(m_catalogue->setProtocolChoice(locationId, key));
}

} // namespace velmora::ui
