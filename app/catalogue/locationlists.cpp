/*
 * Builds the lists of locations the program offers and picks from them the endpoints a connection
 * uses. Server text or account links are parsed into locations, given display names and sorted;
 * imported locations can be added behind them. For a connection, the candidates are narrowed first
 * and the protocol choice of each location then selects among its endpoints. Lists hold shared
 * pointers, so a location taken from one list into another is the same object unless it is copied
 * on purpose.
 */
#include "catalogue/locationlists.h"

#include "core/failure.h"
#include "core/protocols.h"
#include "catalogue/servertext.h"

#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// `key` is matched against the parsed name of a location, which is then replaced by `name`. The
// position in kKnown is the sort rank.
struct KnownLocation {
    const char16_t *key;
    const char16_t *name;
    const char *country;
    bool preferred;
};

// In display order.
constexpr KnownLocation kKnown[] = {
    {u"hk1", u"Hong Kong", "HK", true},   {u"sg1", u"Singapore", "SG", true}, {u"jp1", u"Japan", "JP", false},
    {u"us1", u"United States", "US", false}, {u"fr1", u"France", "FR", false},
};

// Matches the display name, so it works only after parseCatalogueText has replaced the keys:
// "Japan" gives 2, while "jp1" would give 99 like an unknown name.
int catalogueRank(const Location &location)
{
    for (int i = 0; i < int(std::size(kKnown)); ++i)
        if (location.name == QStringView(kKnown[i].name))
            return i;
    return 99;
}

void sortByCatalogueRank(LocationList &locations)
{
    // Stable, so that locations sharing rank 99 keep the order they came in.
    std::stable_sort(locations.begin(), locations.end(),
                     [](const LocationPtr &a, const LocationPtr &b) { return catalogueRank(*a) < catalogueRank(*b); });
}

} // namespace

LocationList parseCatalogueText(const QString &text)
{
    LocationList locations = parseServerText(text);
    for (LocationPtr &location : locations) {
        for (const KnownLocation &known : kKnown) {
            // The parsed name is the part of a tag before its first "-": the tag "fr1-vless"
            // arrives as "fr1" and leaves as "France" with "FR". The match is exact and
            // case-sensitive, and unknown names stay as parsed.
            if (location->name == QStringView(known.key)) {
                location->name = QString::fromUtf16(known.name);
                location->countryCode = QString::fromLatin1(known.country);
                location->preferred = known.preferred;
                break;
            }
        }
    }
    sortByCatalogueRank(locations);
    return locations;
}

LocationList accountLocationsFrom(const Json &accountConfig, const LocationList &catalogue)
{
    QStringList links;
    // A configuration that is not an object counts as one without servers and does not throw.
    const auto servers = accountConfig.is_object() ? accountConfig.find("servers") : accountConfig.end();
    if (servers != accountConfig.end() && !servers->is_null()) {
        if (!servers->is_array())
            throw Failure(QStringLiteral("\"servers\" in the account configuration must be a list."));
        for (const Json &server : *servers) {
            if (!server.is_object())
                throw Failure(QStringLiteral("A server in the account configuration is not an object."));
            const auto serverLinks = server.find("links");
            if (serverLinks == server.end() || serverLinks->is_null())
                continue;
            if (!serverLinks->is_array())
                throw Failure(QStringLiteral("\"links\" of a server in the account configuration must be a list."));
            for (const Json &link : *serverLinks) {
                if (!link.is_string())
                    throw Failure(QStringLiteral("A link in the account configuration is not text."));
                links.append(toQString(link.get_ref<const std::string &>()));
            }
        }
    }

    // Parsed as one text, so that links to the same host from different account entries end up in
    // one location and their tags are made unique together. Without links the result is just the
    // catalogue, sorted.
    LocationList result = parseCatalogueText(links.join(QLatin1Char('\n')));
    QSet<QString> names;
    for (const LocationPtr &location : result)
        names.insert(location->name);
    // Names are compared after the account's keys became display names, so an account "hk1"
    // replaces the catalogue's "Hong Kong".
    for (const LocationPtr &location : catalogue)
        if (!names.contains(location->name))
            result.append(location);
    sortByCatalogueRank(result);
    return result;
}

LocationList mergedLocations(const LocationList &account, const LocationList &imported)
{
    QSet<QString> ids;
    for (const LocationPtr &location : account)
        ids.insert(location->id);
    LocationList merged = account;
    for (const LocationPtr &location : imported) {
        if (ids.contains(location->id))
            continue;
        // A new object, so that clearing the preferred flag does not touch the imported location
        // itself.
        merged.append(std::make_shared<Location>(location->id, location->name, location->countryCode, location->endpoints, false));
    }
    return merged;
}

LocationList candidateLocations(const LocationList &locations, const Location *selected)
{
    if (selected) {
        // Compares object identity, not ids: a selection that is no longer in the list falls
        // through to the preferred locations.
        for (const LocationPtr &location : locations)
            if (location.get() == selected)
                return {location};
    }
    LocationList preferred;
    std::copy_if(locations.begin(), locations.end(), std::back_inserter(preferred),
                 [](const LocationPtr &location) { return location->preferred; });
    return preferred.isEmpty() ? locations : preferred;
}

namespace {
// With "auto", a location holding Hysteria2 and VLESS endpoints yields just the Hysteria2 ones,
// and one holding only VLESS yields that. With "trojan" and no Trojan endpoint the result is
// empty, because an explicit choice has no fallback.
QList<Endpoint> locationEndpoints(const Location &location, const QMap<QString, QString> &protocolChoice)
{
    const QString key = protocolChoice.value(location.id, protocol::Auto);
    const QString wanted = key == protocol::Auto ? protocol::Hysteria2 : key;
    QList<Endpoint> endpoints;
    for (const Endpoint &endpoint : location.endpoints)
        if (endpoint.type() == wanted)
            endpoints.append(endpoint);
    if (key == protocol::Auto && endpoints.isEmpty())
        endpoints = location.endpoints;
    return endpoints;
}
} // namespace

QList<Endpoint> endpointsForConnection(const LocationList &locations, const QMap<QString, QString> &protocolChoice)
{
    QList<Endpoint> endpoints;
    for (const LocationPtr &location : locations)
        endpoints.append(locationEndpoints(*location, protocolChoice));
    return endpoints;
}

std::optional<Endpoint> firstEndpointForConnection(const Location &location, const QMap<QString, QString> &protocolChoice)
{
    const QList<Endpoint> endpoints = locationEndpoints(location, protocolChoice);
    if (endpoints.isEmpty())
        return std::nullopt;
    return endpoints.first();
}

ConnectionEndpoints connectionEndpoints(const LocationList &locations, const QMap<QString, QString> &protocolChoice)
{
    ConnectionEndpoints result;
    result.endpoints = endpointsForConnection(locations, protocolChoice);
    // One location with an explicit choice makes the whole connection non-automatic; an empty list
    // leaves it true.
    for (const LocationPtr &location : locations)
        result.automatic = result.automatic && protocolChoice.value(location->id, protocol::Auto) == protocol::Auto;

    // The same endpoint objects compare by their outbound: what is already used is left out.
    const auto used = [&result](const Endpoint &endpoint) {
        // Tags alone would not do, since two locations may carry the same tag until withUniqueTags
        // runs below.
        return std::any_of(result.endpoints.cbegin(), result.endpoints.cend(), [&endpoint](const Endpoint &e) {
            return e.tag() == endpoint.tag() && e.outbound() == endpoint.outbound();
        });
    };
    const auto rank = [](const Endpoint &endpoint) {
        static const QStringList order{protocol::Hysteria2, protocol::Vless, protocol::Trojan};
        const qsizetype at = order.indexOf(endpoint.type());
        return at < 0 ? order.size() : at;
    };
    QList<Endpoint> others;
    for (const LocationPtr &location : locations)
        for (const Endpoint &endpoint : location->endpoints)
            if (!used(endpoint))
                others.append(endpoint);
    std::stable_sort(others.begin(), others.end(), [&rank](const Endpoint &a, const Endpoint &b) { return rank(a) < rank(b); });

    // Both lists go through withUniqueTags together, endpoints first, so on a clash the
    // alternative is the one renamed. That call keeps number and order, which is why cutting at
    // `count` separates them again: with 2 endpoints and 3 alternatives, the first 2 are the
    // endpoints.
    const qsizetype count = result.endpoints.size();
    const QList<Endpoint> unique = withUniqueTags(result.endpoints + others);
    result.endpoints = unique.first(count);
    result.alternatives = unique.sliced(count);
    return result;
}

} // namespace velmora
