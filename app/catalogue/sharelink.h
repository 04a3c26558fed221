#pragma once

#include "core/endpoint.h"

#include <QStringView>

#include <optional>

namespace velmora {

// One share link (vless://, hysteria2:// or hy2://, trojan://) as a sing-box outbound;
// none when the piece is not such a link, has no host, or is not well-formed (a malformed
// percent-escape anywhere makes the whole piece unusable, never half-decoded). Hysteria2 and
// Trojan links without a port use 443; a VLESS link without one, a port 0 and a password or
// id that is not UTF-8 (no configuration can hold it) make the piece unusable too. Hosts and
// TLS names are kept in their ASCII form ("xn--…").
std::optional<Endpoint> parseShareLink(QStringView piece);

} // namespace velmora
