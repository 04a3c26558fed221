#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

namespace velmora {

using ProbeResults = QList<std::pair<QString, QString>>; // endpoint tag → result text, in display order

// The probe results ordered for display: working ("OK") first, then running ("testing"),
// then the rest, each group keeping its order.
ProbeResults orderedProbeResults(const ProbeResults &results);

// The sentence under the connect button after a protocol test: which protocol family works
// on this network and what to do, or empty when there is nothing to say. An endpoint counts
// as Hysteria2 or as a TCP protocol (VLESS, Trojan) by its tag, unless it is one of
// `otherTags`: endpoints of other types (VMess, Shadowsocks, TUIC), whatever their names say.
QString probeVerdict(const ProbeResults &results, const QSet<QString> &otherTags = {});

} // namespace velmora
