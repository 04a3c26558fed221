// velmora-cli latency: every location of the profile timed as the location picker times it,
// one line per location in the list's order: its id, a tab, and the text the picker shows
// ("143 ms", "refused", "timeout", "unreachable", "no answer").

#include "catalogue/catalogue.h"
#include "catalogue/locationlists.h"
#include "commands.h"
#include "controller/appcontroller.h"
#include "core/displaytexts.h"
#include "output.h"
#include "probes/protocolprober.h"
#include "profile.h"

namespace velmora::cli {

int latencyCommand(const QStringList &args)
{
    if (!args.isEmpty())
        return fail(QStringLiteral("velmora-cli latency: takes no arguments\nusage: velmora-cli [--api URL[,URL...]] latency"), 2);
    return runOnProfile([](AppController &controller) -> QCoro::Task<int> {
        const LocationList locations = controller.catalogue()->locations();
        const QMap<QString, QString> choice = controller.catalogue()->protocolChoice();
        // Named first: GCC 12 mishandles temporaries inside a co_await expression.
        ProtocolProber::LatencyEndpoint endpointOf = [choice](const Location &location) {
            return firstEndpointForConnection(location, choice);
        };
        QCoro::Task<> measuring = controller.prober()->measureLatencies(locations, std::move(endpointOf));
        co_await std::move(measuring);
        for (const LocationPtr &location : locations)
            writeFields({location->id, latencyText(location->latency)});
        co_return 0;
    });
}

} // namespace velmora::cli
