#pragma once

#include "core/endpoint.h"

#include <QStringView>

#include <optional>

namespace velmora {

// One share link (vless://, hysteria2:// or hy2://, trojan://) as a sing-box outbound;
// none when the piece is not such a link, has no host, or is not well-formed (a malformed
// percent-escape anywhere makes the whole piece unusable, never half-decoded).
std::optional<Endpoint> parseShareLink(QStringView piece);

} // namespace velmora
