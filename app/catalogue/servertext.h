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

// A link that was left out, and why.
struct SkippedLink {
    int piece = 0;  // its place among the pieces of the text, from 1
    QString scheme; // "vless", "ss", …
    QString server; // when the link could be read that far
    QString reason; // "transport kcp is not supported"
};

// parseServerText, with the links of known schemes it left out and why. The text may also be
// base64 of a list of links, as subscription servers send it.
struct ServerTextReading {
    LocationList locations;
    QList<SkippedLink> skipped;
};
ServerTextReading readServerText(const QString &text);

// "1 link skipped: transport kcp is not supported"; "2 links skipped: …; …" with each reason
// once; empty when nothing was skipped.
QString skippedSummary(const QList<SkippedLink> &skipped);

// The country code a location name hints at ("hk…" → "HK", "tokyo…" → "JP", …), or "".
QString countryFromName(const QString &name);

// hysteria2 0, vless 1, trojan 2, anything else (vmess, shadowsocks, tuic) 9.
int protocolRank(const QString &type);

// Gives later endpoints that repeat an earlier tag the first free "-2", "-3", … suffix;
// tags that are already unique never change. sing-box refuses two outbounds of one tag.
QList<Endpoint> withUniqueTags(QList<Endpoint> endpoints);

} // namespace velmora
