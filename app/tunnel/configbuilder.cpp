#include "tunnel/configbuilder.h"

#include "rules/normalize.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <map>
#include <cassert>
#include <optional>

namespace velmora {

namespace {

constexpr const char *kGeositeCn = "geosite-cn";
constexpr const char *kGeoipCn = "geoip-cn";

// The order in which user rules are written: blocking first, so a block always wins over a
// direct or proxy rule that matches the same traffic, then direct, then proxy.
constexpr std::array kActionOrder{RuleAction::Block, RuleAction::Direct, RuleAction::Proxy};
constexpr std::array kRouteTypes{RuleType::DomainSuffix, RuleType::Domain, RuleType::DomainKeyword, RuleType::IpCidr,
                                 RuleType::Package};
// Only names reach the DNS rules: sing-box's address-matching DNS rules are on their way out.
constexpr std::array kDnsTypes{RuleType::DomainSuffix, RuleType::Domain, RuleType::DomainKeyword};

// The routable values of the active rules with this action and type, in list order.
Json valuesOf(const QList<Rule> &rules, RuleAction action, RuleType type)
{
    Json values = Json::array();
    for (const Rule &rule : rules) {
        if (!rule.enabled || rule.deleted || rule.action != action || rule.type != type)
            continue;
        if (const std::optional<QString> value = routableValue(rule))
            values.push_back(toStd(*value));
    }
    return values;
}

// The shared walk of both rule lists; `finish` adds what the matching traffic does.
template <typename Types, typename Finish>
std::vector<Json> groupedRules(const QList<Rule> &rules, const Types &types, Finish finish)
{
    std::vector<Json> result;
    for (const RuleAction action : kActionOrder) {
        for (const RuleType type : types) {
            Json values = valuesOf(rules, action, type);
            if (values.empty())
                continue;
            Json object = Json::object();
            object[toStd(ruleTypeRouteKey(type))] = std::move(values);
            finish(object, action);
            result.push_back(std::move(object));
        }
    }
    return result;
}

Json dnsSection(bool ipv6, bool smart, const QList<Rule> &rules)
{
    Json dns = Json::object();
    dns["servers"] = Json::array({
        Json{{"type", "https"}, {"tag", "remote"}, {"server", "1.1.1.1"}, {"detour", "proxy"}},
        Json{{"type", "udp"}, {"tag", "local"}, {"server", "223.5.5.5"}},
    });
    std::vector<Json> dnsRules = userDnsRules(rules);
    if (smart)
        dnsRules.push_back(Json{{"rule_set", kGeositeCn}, {"server", "local"}});
    if (!dnsRules.empty())
        dns["rules"] = Json(std::move(dnsRules));
    dns["final"] = "remote";
    dns["strategy"] = ipv6 ? "prefer_ipv4" : "ipv4_only";
    return dns;
}

Json tunInbound(DesktopNet desktopNet, SplitMode splitMode, const QSet<QString> &splitApps)
{
    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
    tun["mtu"] = 1500;
    tun["auto_route"] = true;
    tun["strict_route"] = desktopNet == DesktopNet::Tun;
    if (desktopNet == DesktopNet::Tun) {
        tun["interface_name"] = "Velmora";
        tun["stack"] = "mixed";
    } else if (!splitApps.isEmpty()) {
        // Sorted, so the same set always gives the same text.
        QStringList apps(splitApps.cbegin(), splitApps.cend());
        std::sort(apps.begin(), apps.end());
        Json list = Json::array();
        for (const QString &app : apps)
            list.push_back(toStd(app));
        tun[splitMode == SplitMode::Only ? "include_package" : "exclude_package"] = std::move(list);
    }
    return tun;
}

Json mixedInbound(const std::string &tag, int port)
{
    return Json{{"type", "mixed"}, {"tag", tag}, {"listen", kLocalProxyHost}, {"listen_port", port}};
}

std::string testInboundTag(qsizetype index) { return "test-" + std::to_string(index); }

// The watch's local proxy: into the endpoint group, as the traffic goes.
constexpr const char *kWatchInboundTag = "watch-in";

Json inboundsSection(const QList<Endpoint> &endpoints, DesktopNet desktopNet, SplitMode splitMode,
                     const QSet<QString> &splitApps, bool setSystemProxy)
{
    Json inbounds = Json::array();
    if (desktopNet == DesktopNet::SystemProxy) {
        Json proxy = mixedInbound("proxy-in", kLocalProxyPort);
        proxy["set_system_proxy"] = setSystemProxy;
        inbounds.push_back(std::move(proxy));
    } else {
        inbounds.push_back(tunInbound(desktopNet, splitMode, splitApps));
    }
    for (qsizetype i = 0; i < endpoints.size(); ++i)
        inbounds.push_back(mixedInbound(testInboundTag(i), kFirstTestPort + int(i)));
    inbounds.push_back(mixedInbound(kWatchInboundTag, kWatchPort));
    return inbounds;
}

// The group over `endpoints` carries the traffic; `alternatives` are only reached through
// their own test inbounds.
Json outboundsSection(const QList<Endpoint> &endpoints, const QList<Endpoint> &alternatives,
                      const QString &connectivityCheckUrl)
{
    Json tags = Json::array();
    for (const Endpoint &endpoint : endpoints)
        tags.push_back(toStd(endpoint.tag()));

    Json group = Json::object();
    if (endpoints.size() == 1) {
        group["type"] = "selector";
        group["tag"] = "proxy";
        group["outbounds"] = std::move(tags);
    } else {
        group["type"] = "urltest";
        group["tag"] = "proxy";
        group["outbounds"] = std::move(tags);
        group["url"] = toStd(connectivityCheckUrl);
        group["interval"] = "1m";
        group["tolerance"] = 150;
        group["interrupt_exist_connections"] = true;
    }

    Json outbounds = Json::array();
    outbounds.push_back(std::move(group));
    for (const Endpoint &endpoint : endpoints)
        outbounds.push_back(endpoint.outbound());
    for (const Endpoint &endpoint : alternatives)
        outbounds.push_back(endpoint.outbound());
    outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
    return outbounds;
}

Json localRuleSet(const char *tag, const char *path)
{
    return Json{{"type", "local"}, {"tag", tag}, {"format", "binary"}, {"path", path}};
}

Json stringList(QStringList values)
{
    values.sort();
    values.removeDuplicates();
    Json list = Json::array();
    for (const QString &value : values)
        list.push_back(toStd(value));
    return list;
}

Json routeSection(const QList<Endpoint> &endpoints, bool ipv6, bool smart, const QList<Rule> &rules,
                  const std::vector<Json> &splitRules)
{
    Json routeRules = Json::array();
    // The test inbounds come first: a probe must reach its own endpoint whatever else matches.
    for (qsizetype i = 0; i < endpoints.size(); ++i)
        routeRules.push_back(Json{{"inbound", testInboundTag(i)}, {"outbound", toStd(endpoints[i].tag())}});
    routeRules.push_back(Json{{"inbound", kWatchInboundTag}, {"outbound", "proxy"}});
    routeRules.push_back(Json{{"action", "sniff"}});
    routeRules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
    if (!ipv6)
        routeRules.push_back(Json{{"ip_version", 6}, {"action", "reject"}});
    // The application's choice comes before the user's rules: a bypassed application stays
    // off the tunnel (as if it were not running), whatever a rule would send through it.
    for (const Json &rule : splitRules)
        routeRules.push_back(rule);
    // The user's rules precede the private and China rules, so they can override both.
    for (Json &rule : userRouteRules(rules))
        routeRules.push_back(std::move(rule));
    routeRules.push_back(Json{{"ip_is_private", true}, {"outbound", "direct"}});
    if (smart)
        routeRules.push_back(Json{{"rule_set", Json::array({kGeositeCn, kGeoipCn})}, {"outbound", "direct"}});

    Json route = Json::object();
    route["rules"] = std::move(routeRules);
    if (smart)
        route["rule_set"] = Json::array({localRuleSet(kGeositeCn, "rules/geosite-cn.srs"),
                                         localRuleSet(kGeoipCn, "rules/geoip-cn.srs")});
    route["final"] = "proxy";
    route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = "local";
    return route;
}

} // namespace

QString defaultConnectivityCheckUrl() { return QStringLiteral(VELMORA_CONNECTIVITY_CHECK_URL); }

std::vector<Json> userRouteRules(const QList<Rule> &rules)
{
    return groupedRules(rules, kRouteTypes, [](Json &object, RuleAction action) {
        switch (action) {
        case RuleAction::Block:
            object["action"] = "reject";
            break;
        case RuleAction::Direct:
            object["outbound"] = "direct";
            break;
        case RuleAction::Proxy:
            object["outbound"] = "proxy";
            break;
        }
    });
}

std::vector<Json> splitRouteRules(SplitMode mode, const QList<AppExecutables> &programs)
{
    QStringList paths;
    QStringList names;
    for (const AppExecutables &program : programs) {
        paths << program.paths;
        names << program.names;
    }
    paths.removeAll(QString());
    names.removeAll(QString());
    if (paths.isEmpty() && names.isEmpty())
        return {};
    // Within one plain rule sing-box requires every process condition at once: a program
    // matched by path or by name takes a logical rule.
    Json rule = Json::object();
    if (!paths.isEmpty() && !names.isEmpty()) {
        rule["type"] = "logical";
        rule["mode"] = "or";
        rule["rules"] = Json::array({Json{{"process_path", stringList(paths)}}, Json{{"process_name", stringList(names)}}});
    } else if (!paths.isEmpty()) {
        rule["process_path"] = stringList(paths);
    } else {
        rule["process_name"] = stringList(names);
    }
    if (mode == SplitMode::Only)
        rule["invert"] = true;
    rule["outbound"] = "direct";
    return {std::move(rule)};
}

std::vector<Json> userDnsRules(const QList<Rule> &rules)
{
    return groupedRules(rules, kDnsTypes, [](Json &object, RuleAction action) {
        switch (action) {
        case RuleAction::Block:
            object["action"] = "reject";
            break;
        case RuleAction::Direct:
            object["server"] = "local";
            break;
        case RuleAction::Proxy:
            object["server"] = "remote";
            break;
        }
    });
}

SingBoxConfig buildSingBoxConfig(const TunnelPlan &plan)
{
    assert(!plan.endpoints.isEmpty());
    const bool smart = plan.proxyMode == ProxyMode::Smart;

    Json config = Json::object();
    config["log"] = Json{{"level", "info"}, {"timestamp", true}};
    config["dns"] = dnsSection(plan.ipv6, smart, plan.rules);
    const QList<Endpoint> tested = plan.testedEndpoints();
    config["inbounds"] = inboundsSection(tested, plan.desktopNet, plan.splitMode, plan.splitApps, plan.setSystemProxy);
    config["outbounds"] = outboundsSection(plan.endpoints, plan.alternatives, plan.connectivityCheckUrl);
    // TUN and the system proxy route by process; the platform's own TUN takes package names.
    const bool byProcess = plan.desktopNet == DesktopNet::Tun || plan.desktopNet == DesktopNet::SystemProxy;
    const std::vector<Json> splitRules = byProcess ? splitRouteRules(plan.splitMode, plan.splitPrograms) : std::vector<Json>();
    config["route"] = routeSection(tested, plan.ipv6, smart, plan.rules, splitRules);
    // A share link's percent-decoded secret may be any bytes; such text becomes U+FFFD
    // (the server will refuse that password) instead of an exception out of a pure function.
    const int appsLeftOut = byProcess ? int(std::count_if(plan.splitPrograms.cbegin(), plan.splitPrograms.cend(),
                                                          [](const AppExecutables &program) { return !program.resolved(); }))
                                      : 0;
    return {toQString(config.dump(-1, ' ', false, Json::error_handler_t::replace)), unusableRuleCount(plan.rules), appsLeftOut};
}

std::optional<ConfigEndpoints> endpointsOfConfig(const QString &text)
{
    const Json config = Json::parse(toStd(text), nullptr, /*allow_exceptions=*/false);
    if (!config.is_object() || !config.contains("outbounds") || !config["outbounds"].is_array() || !config.contains("route"))
        return std::nullopt;
    std::map<std::string, Json> outbounds;
    std::vector<std::string> carrying;
    for (const Json &outbound : config["outbounds"]) {
        if (!outbound.is_object() || !outbound.contains("tag") || !outbound["tag"].is_string())
            continue;
        const std::string tag = outbound["tag"].get<std::string>();
        if (tag == "proxy" && outbound.contains("outbounds") && outbound["outbounds"].is_array()) {
            for (const Json &member : outbound["outbounds"])
                if (member.is_string())
                    carrying.push_back(member.get<std::string>());
        } else {
            outbounds[tag] = outbound;
        }
    }
    const Json &route = config["route"];
    if (!route.is_object() || !route.contains("rules") || !route["rules"].is_array())
        return std::nullopt;
    // The test inbounds' rules come first, one per endpoint in order.
    ConfigEndpoints found;
    for (qsizetype i = 0;; ++i) {
        const auto rule = std::find_if(route["rules"].begin(), route["rules"].end(), [i](const Json &r) {
            return r.is_object() && r.value("inbound", Json()) == testInboundTag(i);
        });
        if (rule == route["rules"].end() || !rule->contains("outbound") || !(*rule)["outbound"].is_string())
            break;
        const std::string tag = (*rule)["outbound"].get<std::string>();
        const auto outbound = outbounds.find(tag);
        if (outbound == outbounds.end())
            return std::nullopt;
        const bool carries = std::find(carrying.begin(), carrying.end(), tag) != carrying.end();
        (carries ? found.endpoints : found.alternatives).append(Endpoint(toQString(tag), outbound->second));
    }
    if (found.endpoints.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace velmora
