#include "tunnel/configbuilder.h"

#include "rules/normalize.h"

#include <QStringList>

#include <algorithm>
#include <array>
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
    return inbounds;
}

Json outboundsSection(const QList<Endpoint> &endpoints, const QString &connectivityCheckUrl)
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
    config["inbounds"] =
        inboundsSection(plan.endpoints, plan.desktopNet, plan.splitMode, plan.splitApps, plan.setSystemProxy);
    config["outbounds"] = outboundsSection(plan.endpoints, plan.connectivityCheckUrl);
    // TUN and the system proxy route by process; the platform's own TUN takes package names.
    const bool byProcess = plan.desktopNet == DesktopNet::Tun || plan.desktopNet == DesktopNet::SystemProxy;
    const std::vector<Json> splitRules = byProcess ? splitRouteRules(plan.splitMode, plan.splitPrograms) : std::vector<Json>();
    config["route"] = routeSection(plan.endpoints, plan.ipv6, smart, plan.rules, splitRules);
    // A share link's percent-decoded secret may be any bytes; such text becomes U+FFFD
    // (the server will refuse that password) instead of an exception out of a pure function.
    const int appsLeftOut = byProcess ? int(std::count_if(plan.splitPrograms.cbegin(), plan.splitPrograms.cend(),
                                                          [](const AppExecutables &program) { return !program.resolved(); }))
                                      : 0;
    return {toQString(config.dump(-1, ' ', false, Json::error_handler_t::replace)), unusableRuleCount(plan.rules), appsLeftOut};
}

} // namespace velmora
