#pragma once

#include "core/apprecord.h"
#include "core/endpoint.h"
#include "core/enums.h"
#include "core/json.h"
#include "core/localports.h"
#include "rules/rule.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// The HTTPS address the "proxy" group's URL test (and the protocol probes) ask; it answers 204.
QString defaultConnectivityCheckUrl();

// What one connection is made of: everything the configuration is built from.
struct TunnelPlan {
    // The endpoints traffic may take; never empty.
    QList<Endpoint> endpoints;
    // The candidate locations' other endpoints: no traffic goes through them, but each has its
    // test inbound (after those of `endpoints`), so a tunnel that stops carrying traffic knows
    // what else works. Tags are unique across both lists.
    QList<Endpoint> alternatives;
    // Whether the protocol is Velmora's to choose (every candidate location's choice is Auto):
    // a tunnel that stops carrying traffic may then move to another protocol.
    bool automaticProtocol = false;
    // Every endpoint with a test inbound, in port order: `endpoints`, then `alternatives`.
    QList<Endpoint> testedEndpoints() const { return endpoints + alternatives; }
    // How the tunnel attaches (TUN, system proxy, or a TUN that leaves routing to the
    // platform, which alone honours `splitApps` as package names).
    DesktopNet desktopNet = DesktopNet::Tun;
    bool ipv6 = false;
    ProxyMode proxyMode = ProxyMode::Smart;
    // Disabled and deleted rules are left out, and so are rules whose values are not valid.
    QList<Rule> rules;
    SplitMode splitMode = SplitMode::Bypass;
    // The chosen applications' identifiers, and what the platform resolved them to (see
    // platform::appExecutables): the TUN and system-proxy attachments route by the latter.
    QSet<QString> splitApps;
    QList<AppExecutables> splitPrograms;
    QString connectivityCheckUrl = defaultConnectivityCheckUrl();
    // False keeps the local proxy from registering itself as the desktop's proxy, for where
    // sing-box cannot (on Linux it refuses to as root, where there is no desktop session to
    // point anyway); the local proxy still listens.
    bool setSystemProxy = true;
};

// What the builder gives: the configuration text, how many of the plan's active rules it
// left out because their values are not valid, and how many chosen applications it left out
// of split tunnelling because nothing of them could be matched.
struct SingBoxConfig {
    QString text;
    int rulesLeftOut = 0;
    int appsLeftOut = 0;
};

// The sing-box configuration of one connection, as compact JSON with its keys in a fixed
// order. All traffic goes to the group "proxy" over the plan's endpoints (a selector for
// one, a URL test for several); local networks, and Chinese destinations in Smart mode, go
// direct; each endpoint also gets its own local test inbound on kFirstTestPort + index.
// Split tunnelling by application (TUN and system proxy) routes on the connection's process:
// see splitRouteRules.
// A pure function; `plan.endpoints` must not be empty. Rules go in by their routable value
// (rules/normalize.h) and those without one are left out and counted; nothing else is
// checked: what sing-box refuses shows up when it starts.
SingBoxConfig buildSingBoxConfig(const TunnelPlan &plan);

// What a configuration buildSingBoxConfig wrote carries traffic over and what it only tests,
// in the order of their test inbounds (how a sing-box left running by an earlier Velmora is
// understood). None when the text is no such configuration.
struct ConfigEndpoints {
    QList<Endpoint> endpoints;
    QList<Endpoint> alternatives;
};
std::optional<ConfigEndpoints> endpointsOfConfig(const QString &text);

// The user's rules as sing-box route rules: one object per action (block, direct, proxy)
// and type (domain suffix, domain, keyword, IP/CIDR, package) that has enabled rules,
// holding their routable values in list order (rules without one are left out). At most 15.
std::vector<Json> userRouteRules(const QList<Rule> &rules);

// Split tunnelling's route rules over the programs' paths and names: Bypass sends their
// connections direct, Only sends every connection that is not theirs direct (one inverted
// rule). Paths and names are matched either way (one logical "or" rule when there are both),
// sorted, each once. None when no program has anything to match.
std::vector<Json> splitRouteRules(SplitMode mode, const QList<AppExecutables> &programs);

// The same walk for DNS, over the name types only (domain suffix, domain, keyword): block
// rejects the query, direct asks the local server, proxy the remote one. At most 9.
std::vector<Json> userDnsRules(const QList<Rule> &rules);

} // namespace velmora
