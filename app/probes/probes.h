#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace velmora {

using ProbeResults = QList<std::pair<QString, QString>>; // endpoint tag → result text, in display order

// The probe results ordered for display: working ("OK") first, then running ("testing"),
// then the rest, each group keeping its order.
ProbeResults orderedProbeResults(const ProbeResults &results);

// The sentence under the connect button after a protocol test: which protocol family works
// on this network and what to do, or empty when there is nothing to say.
QString probeVerdict(const ProbeResults &results);

} // namespace velmora
