#pragma once

#include "core/endpoint.h"
#include "core/location.h"

#include <QList>
#include <QString>

namespace velmora {

// Pasted text as locations: a sing-box configuration (its accepted outbounds, untouched) or
// share links separated by white space. Endpoints are grouped by server, in the order each
// server first appears, and ordered by protocol rank inside a location. Throws Failure,
// naming what is wrong, when text that begins with "{" is not a usable configuration; link
// text never fails.
LocationList parseServerText(const QString &text);

// The country code a location name hints at ("hk…" → "HK", "tokyo…" → "JP", …), or "".
QString countryFromName(const QString &name);

// hysteria2 0, vless 1, trojan 2, anything else 9.
int protocolRank(const QString &type);

// Gives later endpoints that repeat an earlier tag the first free "-2", "-3", … suffix;
// tags that are already unique never change. sing-box refuses two outbounds of one tag.
QList<Endpoint> withUniqueTags(QList<Endpoint> endpoints);

} // namespace velmora
