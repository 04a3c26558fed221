#include "catalogue/catalogue.h"

#include "catalogue/locationlists.h"
#include "catalogue/servertext.h"
#include "core/boundedjson.h"
#include "core/displaytexts.h"
#include "core/failure.h"
#include "core/settingkeys.h"

#include <QFile>
#include <QPointer>

namespace velmora {

namespace {
// The stored `proto` text as a map of location id → protocol key; none unless it is a
// JSON object whose values are all strings.
std::optional<QMap<QString, QString>> decodeProtocolChoice(const QString &text)
{
    const Json parsed = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    QMap<QString, QString> choice;
    for (const auto &[id, key] : parsed.items()) {
        if (!key.is_string())
            return std::nullopt;
        choice.insert(toQString(id), toQString(key.get_ref<const std::string &>()));
    }
    return choice;
}
} // namespace

Catalogue::Catalogue(QObject *parent)
    : QObject(parent)
{
}

void Catalogue::restoreChoices(Preferences *preferences)
{
    m_preferences = preferences;
    m_selectedLocationId = preferences->getString(keys::selected);
    m_protocolChoice = decodeProtocolChoice(preferences->getString(keys::proto).value_or(QStringLiteral("{}")))
                           .value_or(QMap<QString, QString>());
}

void Catalogue::setBuiltIn(LocationList builtIn)
{
    m_builtInLocations = std::move(builtIn);
    m_accountLocations = m_builtInLocations;
}

void Catalogue::restoreImported(const std::optional<QString> &text)
{
    m_importedLocations.clear();
    if (!text)
        return;
    try {
        m_importedLocations = parseServerText(*text);
    } catch (const Failure &) {
        // A text an older release accepted and this one refuses: no imported locations.
    }
}

void Catalogue::applyAccountServers(const Json &accountConfig)
{
    m_accountLocations = accountLocationsFrom(accountConfig, m_builtInLocations);
}

void Catalogue::rebuild() { m_locations = mergedLocations(m_accountLocations, m_importedLocations); }

ImportReading Catalogue::readImport(const QString &text)
{
    ServerTextReading reading = readServerText(text);
    const QString skipped = skippedSummary(reading.skipped);
    if (reading.locations.isEmpty())
        throw NothingImported(skipped.isEmpty()
                                  ? QStringLiteral("No servers found. Paste a sing-box JSON config or vless:// hy2:// trojan:// links.")
                                  : QStringLiteral("No servers found: ") + skipped);
    return {std::move(reading.locations), skipped};
}

void Catalogue::useImported(LocationList imported)
{
    m_importedLocations = std::move(imported);
    rebuild();
    Q_EMIT changed();
}

QCoro::Task<> Catalogue::select(std::optional<QString> id)
{
    m_selectedLocationId = id;
    Q_EMIT changed();
    if (id)
        co_await bestEffort(m_preferences->setString(keys::selected, *id));
    else
        co_await bestEffort(m_preferences->remove(keys::selected));
}

QCoro::Task<> Catalogue::setProtocolChoice(QString locationId, QString key)
{
    m_protocolChoice.insert(locationId, key);
    Json stored = Json::object();
    for (auto it = m_protocolChoice.cbegin(); it != m_protocolChoice.cend(); ++it)
        stored[toStd(it.key())] = toStd(it.value());
    const QPointer<Catalogue> self(this);
    co_await bestEffort(m_preferences->setString(keys::proto, toQString(jsonText(stored))));
    if (self)
        Q_EMIT changed();
}

const Location *Catalogue::location(const QString &id) const
{
    for (const LocationPtr &location : m_locations)
        if (location->id == id)
            return location.get();
    return nullptr;
}

const Location *Catalogue::selectedLocation() const
{
    return m_selectedLocationId ? location(*m_selectedLocationId) : nullptr;
}

LocationList Catalogue::candidateLocations() const { return velmora::candidateLocations(m_locations, selectedLocation()); }

QList<Endpoint> Catalogue::endpointsForConnection() const
{
    return velmora::endpointsForConnection(candidateLocations(), m_protocolChoice);
}

QString Catalogue::selectionLabelText() const { return selectionLabel(selectedLocation()); }
QString Catalogue::serverBadgeText() const { return serverBadge(selectedLocation()); }
QString Catalogue::serverCardSubLineText() const { return serverCardSubLine(!m_locations.isEmpty(), selectedLocation(), m_protocolChoice); }

QString Catalogue::globeCountry() const
{
    const Location *selected = selectedLocation();
    return selected ? selected->countryCode : QStringLiteral("HK");
}

LocationList readBuiltInLocations(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    try {
        return parseCatalogueText(QString::fromUtf8(input.readAll()));
    } catch (const Failure &) {
        return {}; // a broken list shipped with the app: connecting says to import instead
    }
}

} // namespace velmora
