#pragma once

#include "core/endpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmora {

// What one piece of pasted text gives: an endpoint, or, for a link of a scheme Velmora reads
// that it cannot use, the reason ("transport kcp is not supported"). A piece that is no link
// of a known scheme gives neither.
struct LinkReading {
    std::optional<Endpoint> endpoint;
    QString refusal;
    QString scheme; // the link's scheme in lower case when it is one Velmora reads
    QString server; // the server the link names, when it could be read that far
};

// One share link as a sing-box outbound: vless://, trojan:// (plain TCP, WebSocket, gRPC,
// HTTPUpgrade or HTTP/2 transport), hysteria2:// or hy2://, vmess:// (base64 JSON), ss://
// (SIP002 and the older all-base64 form) and tuic://. A malformed percent-escape anywhere
// makes the whole piece unusable, never half-decoded. Hysteria2, Trojan and TUIC links
// without a port use 443; VLESS, VMess and Shadowsocks links must name one; port 0, and a
// password or id that is not UTF-8 (no configuration can hold it), make the piece unusable
// too. Hosts and TLS names are kept in their ASCII form ("xn--…").
LinkReading readShareLink(QStringView piece);

// The endpoint of readShareLink, or none.
std::optional<Endpoint> parseShareLink(QStringView piece);

// Base64 as links and subscription servers write it: the standard or URL-safe alphabet,
// padding optional, white space anywhere ignored. None when `text` holds anything else.
std::optional<QByteArray> decodeLooseBase64(QStringView text);

} // namespace velmora
