#pragma once

#include "core/json.h"
#include "core/location.h"

#include <QMap>
#include <QString>

#include <optional>

namespace velmora {

// The built-in server list or the account's links as locations: known locations ("hk1",
// "sg1", "jp1", "us1", "fr1") take their display name and country, "hk1" and "sg1" are
// preferred, and the list is ordered by the known locations' order (others after them).
// Throws Failure like parseServerText.
LocationList parseCatalogueText(const QString &text);

// The account's servers (the `links` of each element of `servers`) in front of the built-in
// locations whose names they do not carry, ordered as the catalogue. The built-in objects
// are shared, not copied. Throws Failure when `servers` is malformed.
LocationList accountLocationsFrom(const Json &accountConfig, const LocationList &catalogue);

// The account (or built-in) locations themselves, then fresh copies of the imported ones on
// servers not already listed, never preferred and not yet measured.
LocationList mergedLocations(const LocationList &account, const LocationList &imported);

// The locations a connection draws from: the selected one, else the preferred ones, else all.
LocationList candidateLocations(const LocationList &locations, const Location *selected);

// The endpoints of `locations` for the per-location protocol choice ("auto" when absent:
// the Hysteria2 endpoints, or all when there are none; any other key: that type only).
QList<Endpoint> endpointsForConnection(const LocationList &locations, const QMap<QString, QString> &protocolChoice);
// The endpoint a connection to `location` tries first under that choice (the one its latency
// is measured on); none when the choice leaves it none.
std::optional<Endpoint> firstEndpointForConnection(const Location &location, const QMap<QString, QString> &protocolChoice);

// A connection's endpoints and what it could move to: the endpoints above, and the other
// endpoints of the same locations ordered by protocol (Hysteria2, VLESS, Trojan, then the
// rest), then by location. Tags are unique across both lists. `automatic`: every location's
// choice is Auto, so the protocol is Velmora's to change.
struct ConnectionEndpoints {
    QList<Endpoint> endpoints;
    QList<Endpoint> alternatives;
    bool automatic = true;
};
ConnectionEndpoints connectionEndpoints(const LocationList &locations, const QMap<QString, QString> &protocolChoice);

} // namespace velmora
