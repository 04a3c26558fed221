#pragma once

#include "core/enums.h"
#include "core/location.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The texts and colours the screens derive from the state, kept here so that they are
// the same everywhere and testable without a window.
namespace velmora {

// Hours, minutes and seconds, each at least two digits: "01:02:05", "123:00:09".
QString elapsedText(qint64 seconds);

// Under the status title: the time connected, else the selection label.
QString statusSubLine(VpnStatus status, const std::optional<QDateTime> &connectedSince, const QDateTime &now,
                      const Location *selected);

// The protocol key in force for a location: its stored choice, "auto" without one.
QString protocolKeyFor(const Location &location, const QMap<QString, QString> &choice);

// "Protocol: VLESS · tap to change", "Protocol: per location · …", or the hint to import.
QString serverCardSubLine(bool haveLocations, const Location *selected, const QMap<QString, QString> &choice);

// The selected location's flag, "⚡" for automatic choice.
QString serverBadge(const Location *selected);

// "143 ms", "refused", "timeout", "unreachable", "no answer", or empty while not measured yet
// (the screen shows a spinner).
QString latencyText(const std::optional<Latency> &latency);
// Green below 150 ms, orange from 150 ms, red for a failed measurement; neutral for a server
// that stays silent by design, which says nothing about whether it works.
Tone latencyTone(const std::optional<Latency> &latency);

// Each endpoint's type in endpoint order: "hysteria2 · vless".
QString endpointTypesLine(const Location &location);

// The protocol keys a location can use, in sheet order: "auto" always, others only when
// the location has an endpoint of that type.
QStringList availableProtocolKeys(const Location &location);

} // namespace velmora
