// The sing-box configuration text: every section, compared as compact JSON text so that
// key order counts as much as the values.

#include "tunnel/configbuilder.h"
#include "rules/normalize.h"
#include "testrules.h"
#include "catalogue/sharelink.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmora;
using velmora::test::rule;

namespace {

// buildText() passes this address each time, so the expected urltest text does not depend on the
// built-in one. It shows up in the configuration only when several endpoints share a urltest
// group.
const QString kCheckUrl = QStringLiteral("https://probe.example/generate_204");

// Every endpoint made here is the same trojan outbound under another tag. Tags such as "b-hy2" or
// "c-vless" are labels and do not change the protocol.
Endpoint endpoint(const char *tag)
{
    // The empty tag holds the key's place: filling it in afterwards keeps the order type, tag,
    // server, which the comparisons of dumped text rely on.
    Json outbound = Json::parse(R"({"type":"trojan","tag":"","server":"198.51.100.1","server_port":443,"password":"pw"})");
    outbound["tag"] = tag;
    return Endpoint(QString::fromUtf8(tag), outbound);
}

// What a test can vary, with defaults for the rest: one endpoint "e", a TUN, IPv4 only, smart
// routing and no rules or apps. A test names just the fields it is about, so changing a default
// here changes the expected text of many tests.
struct Inputs {
    QList<Endpoint> endpoints{endpoint("e")};
    QList<Endpoint> alternatives;
    DesktopNet net = DesktopNet::Tun;
    bool ipv6 = false;
    ProxyMode mode = ProxyMode::Smart;
    QList<Rule> rules;
    SplitMode splitMode = SplitMode::Bypass;
    QSet<QString> apps;
    QList<AppExecutables> programs;
};

// Returns the text alone; tests that need the counts of left-out rules or apps call the builder
// themselves. setSystemProxy is not passed on, so the builder's default applies, and the "system
// proxy" case further down expects that to be true.
QString buildText(const Inputs &in)
{
    return buildSingBoxConfig({.endpoints = in.endpoints,
                               .alternatives = in.alternatives,
                               .desktopNet = in.net,
                               .ipv6 = in.ipv6,
                               .proxyMode = in.mode,
                               .rules = in.rules,
                               .splitMode = in.splitMode,
                               .splitApps = in.apps,
                               .splitPrograms = in.programs,
                               .connectivityCheckUrl = kCheckUrl})
        .text;
}

// Parsing keeps the order of keys, so dumping a part of the result still compares order as well as
// values. Text that is not JSON throws here and fails the test.
Json build(const Inputs &in) { return Json::parse(buildText(in).toStdString()); }

// Wraps the rules in a JSON array, so that one string comparison covers their number, order and
// content; no rules give "[]".
std::string dumped(const std::vector<Json> &objects) { return Json(objects).dump(); }

using RT = RuleType;
using RA = RuleAction;

} // namespace

// The one test that pins the text from end to end, with the defaults of Inputs. A change to any
// section shows up here, while the later tests each look at a part.
TEST(ConfigBuilder, OneEndpointGivesTheWholeConfigurationInOrder)
{
    const Endpoint hy2(QStringLiteral("hk1-hy2"),
                       Json::parse(R"({"type":"hysteria2","tag":"hk1-hy2","server":"203.0.113.7",)"
                                   R"("server_port":443,"password":"pw"})"));
    const QString text = buildText({.endpoints = {hy2}});
    // A single endpoint needs no choosing, so "proxy" is a selector and no check address appears.
    // The test inbound on 20800 leads straight to the endpoint and the watch inbound on 20790 to
    // the group; both rules stand first, so that no later rule can send their traffic elsewhere.
    // IPv6 being off shows twice: in the DNS strategy and in the reject rule.
    EXPECT_EQ(text.toStdString(),
              R"({"log":{"level":"info","timestamp":true},)"
              R"("dns":{"servers":[{"type":"https","tag":"remote","server":"1.1.1.1","detour":"proxy"},)"
              R"({"type":"udp","tag":"local","server":"223.5.5.5"}],)"
              R"("rules":[{"rule_set":"geosite-cn","server":"local"}],"final":"remote","strategy":"ipv4_only"},)"
              R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"mtu":1500,)"
              R"("auto_route":true,"strict_route":true,"interface_name":"Velmora","stack":"mixed"},)"
              R"({"type":"mixed","tag":"test-0","listen":"127.0.0.1","listen_port":20800},)"
              R"({"type":"mixed","tag":"watch-in","listen":"127.0.0.1","listen_port":20790}],)"
              R"("outbounds":[{"type":"selector","tag":"proxy","outbounds":["hk1-hy2"]},)"
              R"({"type":"hysteria2","tag":"hk1-hy2","server":"203.0.113.7","server_port":443,"password":"pw"},)"
              R"({"type":"direct","tag":"direct"}],)"
              R"("route":{"rules":[{"inbound":"test-0","outbound":"hk1-hy2"},{"inbound":"watch-in","outbound":"proxy"},)"
              R"({"action":"sniff"},)"
              R"({"protocol":"dns","action":"hijack-dns"},{"ip_version":6,"action":"reject"},)"
              R"({"ip_is_private":true,"outbound":"direct"},{"rule_set":["geosite-cn","geoip-cn"],"outbound":"direct"}],)"
              R"("rule_set":[{"type":"local","tag":"geosite-cn","format":"binary","path":"rules/geosite-cn.srs"},)"
              R"({"type":"local","tag":"geoip-cn","format":"binary","path":"rules/geoip-cn.srs"}],)"
              R"("final":"proxy","auto_detect_interface":true,"default_domain_resolver":"local"}})");
    // The same inputs always give the same text.
    EXPECT_EQ(buildText({.endpoints = {hy2}}), text);
}

TEST(ConfigBuilder, SeveralEndpointsShareAUrlTestAndEachKeepsItsOwnTestInbound)
{
    // Tags out of alphabetical order, and an outbound whose keys are in no usual order:
    // both must come through exactly as given.
    const char *odd = R"({"server":"203.0.113.9","type":"vless","tag":"a-vless",)"
                      R"("tls":{"server_name":"x","enabled":true},"server_port":8443})";
    // The tags run c, a, b, so a builder that sorted them would be caught.
    const QList<Endpoint> endpoints{endpoint("c-trojan"), Endpoint(QStringLiteral("a-vless"), Json::parse(odd)),
                                    endpoint("b-hy2")};
    const Json config = build({.endpoints = endpoints, .net = DesktopNet::SystemProxy});

    const Json &outbounds = config["outbounds"];
    // The group, the three endpoints and "direct". ASSERT, because the lines below index into the
    // array.
    ASSERT_EQ(outbounds.size(), 5u);
    // More than one endpoint turns the group from a selector into a urltest, which lists the tags
    // in the order given.
    EXPECT_EQ(outbounds[0].dump(), R"({"type":"urltest","tag":"proxy","outbounds":["c-trojan","a-vless","b-hy2"],)"
                                   R"("url":"https://probe.example/generate_204","interval":"1m","tolerance":150,)"
                                   R"("interrupt_exist_connections":true})");
    EXPECT_EQ(outbounds[1].dump(), endpoints[0].outbound().dump());
    // Compared with the source string itself: neither the top-level keys nor the nested tls object
    // may be reordered or completed.
    EXPECT_EQ(outbounds[2].dump(), odd);
    EXPECT_EQ(outbounds[3].dump(), endpoints[2].outbound().dump());
    EXPECT_EQ(outbounds[4].dump(), R"({"type":"direct","tag":"direct"})");

    const Json &inbounds = config["inbounds"];
    ASSERT_EQ(inbounds.size(), 5u);
    // Index 0 holds the attachment, so endpoint i has its inbound at i + 1 and its port at 20800 +
    // i: for i = 2 that is inbounds[3], "test-2" on 20802.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(inbounds[i + 1].dump(), R"({"type":"mixed","tag":"test-)" + std::to_string(i)
                                              + R"(","listen":"127.0.0.1","listen_port":)" + std::to_string(20800 + i) + "}");
    EXPECT_EQ(inbounds[4].dump(), R"({"type":"mixed","tag":"watch-in","listen":"127.0.0.1","listen_port":20790})");

    // Test inbound i must lead to endpoint i, or a measurement would be credited to the wrong
    // server. The watch inbound goes to the group instead, and so sees what the traffic sees.
    const Json &rules = config["route"]["rules"];
    EXPECT_EQ(rules[0].dump(), R"({"inbound":"test-0","outbound":"c-trojan"})");
    EXPECT_EQ(rules[1].dump(), R"({"inbound":"test-1","outbound":"a-vless"})");
    EXPECT_EQ(rules[2].dump(), R"({"inbound":"test-2","outbound":"b-hy2"})");
    EXPECT_EQ(rules[3].dump(), R"({"inbound":"watch-in","outbound":"proxy"})");
    EXPECT_EQ(rules[4].dump(), R"({"action":"sniff"})");
}

// What the tunnel could move to is reachable through its own test inbound only: outbounds and
// test inbounds after the active ones, outside the group that carries the traffic.
TEST(ConfigBuilder, AlternativesGetTestInboundsButNoTraffic)
{
    const Json config = build({.endpoints = {endpoint("a-hy2")}, .alternatives = {endpoint("b-vless"), endpoint("c-trojan")},
                               .net = DesktopNet::SystemProxy});
    // Three endpoints are configured but one is active, so the group is still a selector:
    // alternatives neither join it nor turn it into a urltest.
    EXPECT_EQ(config["outbounds"][0].dump(), R"({"type":"selector","tag":"proxy","outbounds":["a-hy2"]})");
    QStringList outbounds;
    for (const Json &outbound : config["outbounds"])
        outbounds << QString::fromStdString(outbound["tag"].get<std::string>());
    // Alternatives follow the active endpoint in the order given, and "direct" stays last.
    EXPECT_EQ(outbounds, (QStringList{"proxy", "a-hy2", "b-vless", "c-trojan", "direct"}));
    QStringList inbounds;
    for (const Json &inbound : config["inbounds"])
        inbounds << QStringLiteral("%1:%2").arg(QString::fromStdString(inbound["tag"].get<std::string>())).arg(inbound["listen_port"].get<int>());
    // Numbering runs on from the active endpoints: the active one takes test-0 on 20800, the
    // alternatives test-1 and test-2 on 20801 and 20802. The watch inbound keeps its fixed port
    // and last place however many come before it.
    EXPECT_EQ(inbounds, (QStringList{"proxy-in:20780", "test-0:20800", "test-1:20801", "test-2:20802", "watch-in:20790"}));
    const Json &rules = config["route"]["rules"];
    EXPECT_EQ(rules[1].dump(), R"({"inbound":"test-1","outbound":"b-vless"})");
    EXPECT_EQ(rules[2].dump(), R"({"inbound":"test-2","outbound":"c-trojan"})");
    EXPECT_EQ(rules[3].dump(), R"({"inbound":"watch-in","outbound":"proxy"})");
    // Traffic that matches no rule goes to the group, which does not hold the alternatives; the
    // rules for test-1 and test-2 are what leads to them.
    EXPECT_EQ(config["route"]["final"], "proxy");
}

TEST(ConfigBuilder, UrlTestUsesTheBuiltInAddressUnlessGivenOne)
{
    // The address itself is not pinned, just that it is an https one, so it can be changed without
    // touching this test.
    const QString url = defaultConnectivityCheckUrl();
    EXPECT_TRUE(url.startsWith(u"https://")) << url.toStdString();
    // Calls the builder directly, since buildText() would pass kCheckUrl. Two endpoints are needed
    // because a selector, as one endpoint gives, has no url.
    const QString text = buildSingBoxConfig({.endpoints = {endpoint("a"), endpoint("b")}}).text;
    EXPECT_EQ(Json::parse(text.toStdString())["outbounds"][0]["url"], url.toStdString());
}

// Builds both expected sections from shared pieces, so each case shows what its mode, IPv6 setting
// and rules add or take away.
TEST(ConfigBuilder, DnsAndRouteFollowRoutingModeIpv6AndRules)
{
    const std::string servers = R"("servers":[{"type":"https","tag":"remote","server":"1.1.1.1","detour":"proxy"},)"
                                R"({"type":"udp","tag":"local","server":"223.5.5.5"}])";
    // The pieces carry their own commas so that any of them can be left out: this one and noV6 end
    // with a comma, while china, ruleSets and tail begin with one. The rules array opened here is
    // closed by the "]" in each case.
    const std::string head = R"({"rules":[{"inbound":"test-0","outbound":"e"},{"inbound":"watch-in","outbound":"proxy"},{"action":"sniff"},)"
                             R"({"protocol":"dns","action":"hijack-dns"},)";
    // Present when IPv6 is off. It stands before the users' rules, so none of them can let IPv6
    // traffic through.
    const std::string noV6 = R"({"ip_version":6,"action":"reject"},)";
    const std::string priv = R"({"ip_is_private":true,"outbound":"direct"})";
    const std::string china = R"(,{"rule_set":["geosite-cn","geoip-cn"],"outbound":"direct"})";
    // Declares the two files that the China rules refer to. Secure mode without them has no
    // reference to a rule set, so the whole key is absent there.
    const std::string ruleSets =
        R"(,"rule_set":[{"type":"local","tag":"geosite-cn","format":"binary","path":"rules/geosite-cn.srs"},)"
        R"({"type":"local","tag":"geoip-cn","format":"binary","path":"rules/geoip-cn.srs"}])";
    const std::string tail = R"(,"final":"proxy","auto_detect_interface":true,"default_domain_resolver":"local"})";
    const std::string geosite = R"({"rule_set":"geosite-cn","server":"local"})";

    // Each case gives the complete dns and route sections, so a key too many fails as surely as
    // one missing.
    struct Case {
        const char *name;
        ProxyMode mode;
        bool ipv6;
        QList<Rule> rules;
        std::string dns;
        std::string route;
    };
    // Two things decide whether dns has a "rules" key: smart mode, which adds the geosite rule,
    // and an active user rule about names. The address rule of the fourth case and the app rule of
    // the last one add nothing to DNS.
    const Case cases[] = {
        {"secure, no rules: no DNS rules, no rule sets, private rule last", ProxyMode::Secure, false, {},
         "{" + servers + R"(,"final":"remote","strategy":"ipv4_only"})", head + noV6 + priv + "]" + tail},
        {"smart, no rules: only the geosite DNS rule; private then China", ProxyMode::Smart, false, {},
         "{" + servers + R"(,"rules":[)" + geosite + R"(],"final":"remote","strategy":"ipv4_only"})",
         head + noV6 + priv + china + "]" + ruleSets + tail},
        {"ipv6 on: prefer IPv4, no IPv6 reject rule", ProxyMode::Secure, true, {},
         "{" + servers + R"(,"final":"remote","strategy":"prefer_ipv4"})", head + priv + "]" + tail},
        {"user rules sit between the IPv6 rule and the private rule, DNS ones before geosite", ProxyMode::Smart, false,
         {rule(RT::Domain, "example.com", RA::Direct), rule(RT::IpCidr, "10.0.0.0/8", RA::Block)},
         "{" + servers + R"(,"rules":[{"domain":["example.com"],"server":"local"},)" + geosite
             + R"(],"final":"remote","strategy":"ipv4_only"})",
         head + noV6 + R"({"ip_cidr":["10.0.0.0/8"],"action":"reject"},{"domain":["example.com"],"outbound":"direct"},)" + priv
             + china + "]" + ruleSets + tail},
        {"secure with a name rule still writes DNS rules", ProxyMode::Secure, true,
         {rule(RT::DomainKeyword, "google", RA::Proxy)},
         "{" + servers + R"(,"rules":[{"domain_keyword":["google"],"server":"remote"}],)"
             + R"("final":"remote","strategy":"prefer_ipv4"})",
         head + R"({"domain_keyword":["google"],"outbound":"proxy"},)" + priv + "]" + tail},
        {"secure with only an app rule: no DNS rules key", ProxyMode::Secure, false,
         {rule(RT::Package, "com.example.app", RA::Block)}, "{" + servers + R"(,"final":"remote","strategy":"ipv4_only"})",
         head + noV6 + R"({"package_name":["com.example.app"],"action":"reject"},)" + priv + "]" + tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint "e" and the TUN come from the defaults of Inputs, which is why the head
        // piece names "e".
        const Json config = build({.ipv6 = c.ipv6, .mode = c.mode, .rules = c.rules});
        EXPECT_EQ(config["dns"].dump(), c.dns);
        EXPECT_EQ(config["route"].dump(), c.route);
    }
}

// The order of the groups is behaviour, not looks: sing-box tries rules from the top, so with
// block first, then direct, then proxy, a name covered by two actions gets the stricter one.
TEST(ConfigBuilder, UserRulesAreGroupedByActionThenTypeKeepingListOrder)
{
    // All fifteen action and type pairs, listed backwards, with a second and a repeated
    // value for one pair further down the list.
    const QList<Rule> rules{
        rule(RT::Package, "com.p", RA::Proxy),       rule(RT::IpCidr, "10.3.0.0/16", RA::Proxy),
        rule(RT::DomainKeyword, "pk", RA::Proxy),    rule(RT::Domain, "p.example", RA::Proxy),
        rule(RT::DomainSuffix, "p1.example", RA::Proxy),
        rule(RT::Package, "com.d", RA::Direct),      rule(RT::IpCidr, "10.2.0.0/16", RA::Direct),
        rule(RT::DomainKeyword, "dk", RA::Direct),   rule(RT::Domain, "d.example", RA::Direct),
        rule(RT::DomainSuffix, "ds.example", RA::Direct),
        rule(RT::Package, "com.b", RA::Block),       rule(RT::IpCidr, "10.1.0.0/16", RA::Block),
        rule(RT::DomainKeyword, "bk", RA::Block),    rule(RT::Domain, "b.example", RA::Block),
        rule(RT::DomainSuffix, "bs.example", RA::Block),
        rule(RT::DomainSuffix, "p2.example", RA::Proxy), rule(RT::DomainSuffix, "p1.example", RA::Proxy),
    };
    // The 17 rules become 15 objects, one for each action and type. Within an action the types run
    // suffix, domain, keyword, address, package. Values keep their list order and repeats are not
    // removed, hence p1, p2, p1. Block is written as an action, the other two as an outbound.
    EXPECT_EQ(dumped(userRouteRules(rules)),
              R"([{"domain_suffix":["bs.example"],"action":"reject"},{"domain":["b.example"],"action":"reject"},)"
              R"({"domain_keyword":["bk"],"action":"reject"},{"ip_cidr":["10.1.0.0/16"],"action":"reject"},)"
              R"({"package_name":["com.b"],"action":"reject"},)"
              R"({"domain_suffix":["ds.example"],"outbound":"direct"},{"domain":["d.example"],"outbound":"direct"},)"
              R"({"domain_keyword":["dk"],"outbound":"direct"},{"ip_cidr":["10.2.0.0/16"],"outbound":"direct"},)"
              R"({"package_name":["com.d"],"outbound":"direct"},)"
              R"({"domain_suffix":["p1.example","p2.example","p1.example"],"outbound":"proxy"},)"
              R"({"domain":["p.example"],"outbound":"proxy"},{"domain_keyword":["pk"],"outbound":"proxy"},)"
              R"({"ip_cidr":["10.3.0.0/16"],"outbound":"proxy"},{"package_name":["com.p"],"outbound":"proxy"}])");
    // Nine objects remain of the fifteen: addresses and packages say nothing about a name being
    // looked up. Direct names are resolved by the local server, proxied ones by the remote server,
    // and blocked ones are refused.
    EXPECT_EQ(dumped(userDnsRules(rules)),
              R"([{"domain_suffix":["bs.example"],"action":"reject"},{"domain":["b.example"],"action":"reject"},)"
              R"({"domain_keyword":["bk"],"action":"reject"},)"
              R"({"domain_suffix":["ds.example"],"server":"local"},{"domain":["d.example"],"server":"local"},)"
              R"({"domain_keyword":["dk"],"server":"local"},)"
              R"({"domain_suffix":["p1.example","p2.example","p1.example"],"server":"remote"},)"
              R"({"domain":["p.example"],"server":"remote"},{"domain_keyword":["pk"],"server":"remote"}])");
}

TEST(ConfigBuilder, OneRuleGivesARouteRuleAndADnsRuleOnlyForNames)
{
    struct Case {
        Rule rule;
        const char *route;
        const char *dns;
    };
    // Each action appears once, with a different type each time. The expected DNS text is "[]" for
    // the address and the package, since neither can be matched against a lookup.
    const Case cases[] = {
        {rule(RT::Domain, "example.com", RA::Direct), R"([{"domain":["example.com"],"outbound":"direct"}])",
         R"([{"domain":["example.com"],"server":"local"}])"},
        {rule(RT::IpCidr, "192.0.2.0/24", RA::Block), R"([{"ip_cidr":["192.0.2.0/24"],"action":"reject"}])", "[]"},
        {rule(RT::Package, "com.example.app", RA::Proxy), R"([{"package_name":["com.example.app"],"outbound":"proxy"}])", "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule.value.toStdString());
        EXPECT_EQ(dumped(userRouteRules({c.rule})), c.route);
        EXPECT_EQ(dumped(userDnsRules({c.rule})), c.dns);
    }
}

TEST(ConfigBuilder, DisabledAndDeletedRulesContributeNothing)
{
    // Covers disabled, deleted, and both at once. A deleted rule may still be marked enabled, so
    // checking one flag is not enough.
    const QList<Rule> inactive{
        rule(RT::Domain, "off.example", RA::Direct, /*enabled=*/false),
        rule(RT::Domain, "gone.example", RA::Direct, /*enabled=*/true, /*deleted=*/true),
        rule(RT::IpCidr, "192.0.2.0/24", RA::Block, /*enabled=*/false, /*deleted=*/true),
        rule(RT::DomainKeyword, "gone", RA::Proxy, /*enabled=*/true, /*deleted=*/true),
    };
    EXPECT_TRUE(userRouteRules(inactive).empty());
    EXPECT_TRUE(userDnsRules(inactive).empty());
    // Secure mode writes DNS rules only for active name rules: the text equals the one without rules.
    EXPECT_EQ(buildText({.mode = ProxyMode::Secure, .rules = inactive}), buildText({.mode = ProxyMode::Secure}));

    QList<Rule> mixed = inactive;
    // Inserted between inactive rules, so that skipping one must neither end the walk nor drop
    // what follows.
    mixed.insert(1, rule(RT::Domain, "on.example", RA::Direct));
    // The active rule has the same type and action as its inactive neighbours and would share an
    // object with them; their values must not slip into its list.
    EXPECT_EQ(dumped(userRouteRules(mixed)), R"([{"domain":["on.example"],"outbound":"direct"}])");
    EXPECT_EQ(dumped(userDnsRules(mixed)), R"([{"domain":["on.example"],"server":"local"}])");
}

// Rules come from other devices and from the settings file as they were stored; sing-box
// refuses the whole configuration over one address it cannot read.
TEST(ConfigBuilder, StoredRulesThatAreNotValidAreLeftOutAndCounted)
{
    // Holds one stored rule and the route rules it should give; the loop derives the expected
    // count of left-out rules from whether that text is null.
    struct Case {
        Rule rule;
        const char *route; // null when left out
    };
    const Case cases[] = {
        {rule(RT::IpCidr, "1::2::3", RA::Direct), nullptr},
        {rule(RT::IpCidr, ":::::", RA::Direct), nullptr},
        {rule(RT::IpCidr, "12345::1", RA::Direct), nullptr},
        {rule(RT::IpCidr, "1:2:3:4:5:6:7:8:9", RA::Direct), nullptr},
        {rule(RT::IpCidr, "1:2:3:4:5:6:7:8::", RA::Direct), nullptr},
        {rule(RT::IpCidr, "1:2", RA::Direct), nullptr},
        {rule(RT::IpCidr, "300.1.2.3/8", RA::Direct), nullptr},
        {rule(RT::IpCidr, "", RA::Direct), nullptr},
        {rule(RT::Domain, "not a domain", RA::Direct), nullptr},
        {rule(RT::DomainKeyword, "x", RA::Direct), nullptr},
        {rule(RT::Package, "1com.app", RA::Direct), nullptr},
        // Valid ones in another spelling go in the form the editor stores.
        {rule(RT::IpCidr, "::1/064", RA::Direct), R"([{"ip_cidr":["::1/64"],"outbound":"direct"}])"},
        {rule(RT::IpCidr, "10.1.2.3/8", RA::Direct), R"([{"ip_cidr":["10.0.0.0/8"],"outbound":"direct"}])"},
        {rule(RT::IpCidr, "FE80::1", RA::Direct), R"([{"ip_cidr":["fe80::1/128"],"outbound":"direct"}])"},
        {rule(RT::Domain, "HTTPS://Example.COM/x", RA::Direct), R"([{"domain":["example.com"],"outbound":"direct"}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule.value.toStdString());
        const SingBoxConfig built = buildSingBoxConfig({.endpoints = {endpoint("e")}, .rules = {c.rule}});
        EXPECT_EQ(dumped(userRouteRules({c.rule})), c.route ? c.route : "[]");
        // One rule went in, so the count is 1 when it was dropped and 0 when it was used, even if
        // its spelling was changed on the way.
        EXPECT_EQ(built.rulesLeftOut, c.route ? 0 : 1);
        // A dropped rule must leave no trace, such as an empty object or an empty rules key: the
        // text equals the one built without rules.
        if (!c.route) {
            EXPECT_EQ(built.text, buildSingBoxConfig({.endpoints = {endpoint("e")}}).text);
        }
    }

    // Among others: only the broken ones are missing, from the DNS rules too; inactive
    // rules are not counted, whatever they hold.
    const QList<Rule> mixed{
        rule(RT::Domain, "a.example", RA::Proxy),
        rule(RT::Domain, "bad..example", RA::Proxy),
        rule(RT::IpCidr, "1::2::3", RA::Block),
        rule(RT::IpCidr, "192.0.2.0/24", RA::Block),
        rule(RT::IpCidr, "1::2::3", RA::Block, /*enabled=*/false),
        rule(RT::Domain, "bad..example", RA::Proxy, /*enabled=*/true, /*deleted=*/true),
    };
    // Secure mode leaves out the geosite DNS rule, so the DNS rules checked below hold nothing but
    // what the user's rules gave.
    const SingBoxConfig built = buildSingBoxConfig({.endpoints = {endpoint("e")}, .proxyMode = ProxyMode::Secure,
                                                    .rules = mixed});
    // Counted are the active "bad..example" and the enabled "1::2::3"; their disabled and deleted
    // copies are not. unusableRuleCount() must reach the same number from the list alone, without
    // building a configuration.
    EXPECT_EQ(built.rulesLeftOut, 2);
    EXPECT_EQ(unusableRuleCount(mixed), 2);
    const Json config = Json::parse(built.text.toStdString());
    EXPECT_EQ(config["dns"]["rules"].dump(), R"([{"domain":["a.example"],"server":"remote"}])");
    // Indexes 0 to 4 hold the test and watch inbounds, sniffing, DNS and the IPv6 rejection, so
    // the user's rules begin at 5. The block rule comes before the proxy rule although it stands
    // later in the list.
    EXPECT_EQ(config["route"]["rules"][5].dump(), R"({"ip_cidr":["192.0.2.0/24"],"action":"reject"})");
    EXPECT_EQ(config["route"]["rules"][6].dump(), R"({"domain":["a.example"],"outbound":"proxy"})");
}

TEST(ConfigBuilder, AttachmentModeDecidesTheFirstInboundAndSplitTunnelling)
{
    // Given in unsorted order and kept in a set, which has no order of its own: the builder has to
    // sort, or the same choice would give a different text from run to run.
    const QSet<QString> apps{QStringLiteral("org.zeta"), QStringLiteral("com.alpha"), QStringLiteral("com.Zeta")};
    // The start shared by both kinds of TUN, left open after auto_route; each expected text adds
    // its own strict_route and what follows it.
    const std::string tunHead = R"({"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],)"
                                R"("mtu":1500,"auto_route":true,)";
    const std::string tun = tunHead + R"("strict_route":true,"interface_name":"Velmora","stack":"mixed"})";
    // Sorted by character code: upper case before lower case, whatever the locale says.
    const std::string sorted = R"(["com.Zeta","com.alpha","org.zeta"])";
    // Here "first" is the expected text of inbound 0, the one that attaches the tunnel to the
    // system; the others do not depend on the attachment.
    struct Case {
        const char *name;
        DesktopNet net;
        SplitMode splitMode;
        QSet<QString> apps;
        std::string first;
    };
    // Package lists belong to DesktopNet::None alone: Only gives include_package and Bypass gives
    // exclude_package. With no apps chosen neither key is written, even in Only mode, so no empty
    // list reaches sing-box. The two desktop attachments take the same apps and show no sign of
    // them.
    const Case cases[] = {
        {"system proxy", DesktopNet::SystemProxy, SplitMode::Only, apps,
         R"({"type":"mixed","tag":"proxy-in","listen":"127.0.0.1","listen_port":20780,"set_system_proxy":true})"},
        {"tun ignores only", DesktopNet::Tun, SplitMode::Only, apps, tun},
        {"tun ignores bypass", DesktopNet::Tun, SplitMode::Bypass, apps, tun},
        {"none, only", DesktopNet::None, SplitMode::Only, apps,
         tunHead + R"("strict_route":false,"include_package":)" + sorted + "}"},
        {"none, bypass", DesktopNet::None, SplitMode::Bypass, apps,
         tunHead + R"("strict_route":false,"exclude_package":)" + sorted + "}"},
        {"none, no apps", DesktopNet::None, SplitMode::Only, {}, tunHead + R"("strict_route":false})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json inbounds = build({.net = c.net, .splitMode = c.splitMode, .apps = c.apps})["inbounds"];
        // ASSERT, because the next lines index up to 2.
        ASSERT_EQ(inbounds.size(), 3u); // the attachment, the one test inbound, the watch's
        EXPECT_EQ(inbounds[0].dump(), c.first);
        EXPECT_EQ(inbounds[1]["tag"], "test-0");
        EXPECT_EQ(inbounds[2]["tag"], "watch-in");
    }
}

// On the desktop, apps are told apart by their running process, so split tunnelling is a route
// rule here and not a setting of the inbound. Its place matters: after DNS handling, so that
// lookups are treated alike for all apps, and before the user's rules, which then apply to traffic
// it did not send direct.
TEST(ConfigBuilder, SplitTunnellingRoutesByProcessAfterDnsAndBeforeTheUsersRules)
{
    // Known by two paths, both of which must end up in the rule.
    const AppExecutables browser{.id = QStringLiteral("org.example.Browser"),
                                 .paths = {QStringLiteral("/usr/bin/browser"), QStringLiteral("/usr/lib/browser/browser")},
                                 .names = {}};
    // Known by process name alone, which calls for a different key than a path does.
    const AppExecutables maps{.id = QStringLiteral("org.gnome.Maps"), .paths = {}, .names = {QStringLiteral("gnome-maps")}};
    // The same program twice, through two entries: it appears once.
    const AppExecutables again{.id = QStringLiteral("browser-private"), .paths = {QStringLiteral("/usr/bin/browser")}, .names = {}};
    // Nothing is known that could match this one, so it is counted as left out.
    const AppExecutables gone{.id = QStringLiteral("gone"), .paths = {}, .names = {}};
    const std::string paths = R"("process_path":["/usr/bin/browser","/usr/lib/browser/browser"])";
    // Conditions of different kinds in one sing-box rule must all hold, so a process known by its
    // path would also need a listed name. The logical "or" keeps them apart. The object is left
    // open for each case to add invert and outbound.
    const std::string both = R"({"type":"logical","mode":"or","rules":[{)" + paths + R"(},{"process_name":["gnome-maps"]}],)";
    // One user rule is enough to show on which side of it the split rule lands.
    const QList<Rule> userRules{rule(RT::Domain, "a.example", RA::Proxy)};
    struct Case {
        const char *name;
        DesktopNet net;
        SplitMode mode;
        QList<AppExecutables> programs;
        std::string split; // the rule after the ones that stay first; empty for none
        int leftOut;
    };
    // Bypass sends the matched programs direct; Only inverts the match, so everything but them
    // goes direct. In the first case /usr/bin/browser comes from two entries and is written once.
    // In the third, maps comes before browser, yet paths still precede names.
    const Case cases[] = {
        {"tun, bypass, paths", DesktopNet::Tun, SplitMode::Bypass, {browser, again}, "{" + paths + R"(,"outbound":"direct"})", 0},
        {"tun, only, names", DesktopNet::Tun, SplitMode::Only, {maps}, R"({"process_name":["gnome-maps"],"invert":true,"outbound":"direct"})", 0},
        {"tun, only, both", DesktopNet::Tun, SplitMode::Only, {maps, browser, gone}, both + R"("invert":true,"outbound":"direct"})", 1},
        {"proxy, bypass, both", DesktopNet::SystemProxy, SplitMode::Bypass, {browser, maps}, both + R"("outbound":"direct"})", 0},
        {"proxy, only, paths", DesktopNet::SystemProxy, SplitMode::Only, {browser},
         "{" + paths + R"(,"invert":true,"outbound":"direct"})", 0},
        // Nothing to match: no rule (Only does not send everything direct), the apps counted.
        {"tun, only, none resolved", DesktopNet::Tun, SplitMode::Only, {gone, gone}, "", 2},
        {"tun, bypass, no apps", DesktopNet::Tun, SplitMode::Bypass, {}, "", 0},
        // The platform's own TUN routes by package: no process rules, nothing left out.
        {"none", DesktopNet::None, SplitMode::Only, {browser, gone}, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The IPv6 rejection moves the split rule by one place, so its position is checked with
        // and without it.
        for (const bool ipv6 : {false, true}) {
            SCOPED_TRACE(ipv6 ? "ipv6" : "ipv4 only");
            const SingBoxConfig built = buildSingBoxConfig({.endpoints = {endpoint("e")},
                                                            .desktopNet = c.net,
                                                            .ipv6 = ipv6,
                                                            .rules = userRules,
                                                            .splitMode = c.mode,
                                                            .splitPrograms = c.programs});
            // Counted by entry and not by program: the same unresolved app listed twice gives 2.
            // The last case gives 0 although it holds one, since process matching is not used
            // there.
            EXPECT_EQ(built.appsLeftOut, c.leftOut);
            const Json rules = Json::parse(built.text.toStdString())["route"]["rules"];
            // The test and watch inbounds, sniffing, DNS and (without IPv6) its rejection stay first.
            std::vector<std::string> expected{R"({"inbound":"test-0","outbound":"e"})",
                                              R"({"inbound":"watch-in","outbound":"proxy"})", R"({"action":"sniff"})",
                                              R"({"protocol":"dns","action":"hijack-dns"})"};
            if (!ipv6)
                expected.push_back(R"({"ip_version":6,"action":"reject"})");
            // An empty text stands for no rule at all, so the user's rule must then follow the
            // fixed ones directly.
            if (!c.split.empty())
                expected.push_back(c.split);
            expected.push_back(R"({"domain":["a.example"],"outbound":"proxy"})");
            expected.push_back(R"({"ip_is_private":true,"outbound":"direct"})");
            expected.push_back(R"({"rule_set":["geosite-cn","geoip-cn"],"outbound":"direct"})");
            std::vector<std::string> actual;
            for (const Json &rule : rules)
                actual.push_back(rule.dump());
            // Comparing the whole list also catches a rule too many or one in the wrong place,
            // which a search for the split rule would miss.
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST(ConfigBuilder, TheLocalProxyCanStayOutOfTheDesktopsProxySettings)
{
    // The star takes the endpoint out of the optional that parseShareLink() returns, so the link
    // must be a valid one. The builder is called directly because Inputs has no field for
    // setSystemProxy.
    const QString text = buildSingBoxConfig({.endpoints = {*parseShareLink(u"trojan://pw@198.51.100.2:443#t")},
                                             .desktopNet = DesktopNet::SystemProxy,
                                             .proxyMode = ProxyMode::Secure,
                                             .connectivityCheckUrl = QStringLiteral("https://x/204"),
                                             .setSystemProxy = false})
                             .text;
    // The inbound stays as it is, with the same tag and port, so programs can still be pointed at
    // it by hand; just the flag turns false, and is written out instead of being dropped.
    EXPECT_EQ(Json::parse(text.toStdString())["inbounds"][0].dump(),
              R"({"type":"mixed","tag":"proxy-in","listen":"127.0.0.1","listen_port":20780,"set_system_proxy":false})");
}

TEST(ConfigBuilder, SecretThatIsNotUtf8StillGivesJson)
{
    // Links that carry such bytes are refused when read, but an outbound is any JSON value:
    // whatever bytes reach the builder, it still writes JSON.
    const Endpoint endpoint(QStringLiteral("t"), Json{{"type", "trojan"},
                                                      {"server", "198.51.100.2"},
                                                      {"server_port", 443},
                                                      {"password", std::string("\xff\xfe")}});
    QString text;
    // ASSERT, because after a throw there would be no text to parse. The failure guarded against
    // is a JSON writer that refuses invalid UTF-8 by throwing.
    ASSERT_NO_THROW(text = buildText({.endpoints = {endpoint}}));
    const Json config = Json::parse(text.toStdString());
    // Neither byte can begin a UTF-8 character, so each is replaced by one U+FFFD, two in all.
    // Index 1 is the endpoint, after the group at 0.
    EXPECT_EQ(config["outbounds"][1]["password"], "\uFFFD\uFFFD");
}

// A configuration read back (a sing-box left running is understood by what it runs): the
// endpoints that carry traffic and the alternatives, as they went in; anything else is none.
TEST(ConfigBuilder, EndpointsAreReadBackFromTheConfigurationWritten)
{
    // The first inbound differs between the two attachments, and reading back must not depend on
    // it.
    for (const DesktopNet net : {DesktopNet::Tun, DesktopNet::SystemProxy}) {
        const QList<Endpoint> endpoints{endpoint("a-hy2"), endpoint("b-hy2")};
        const QList<Endpoint> alternatives{endpoint("c-vless"), endpoint("d-trojan")};
        // In the written text the two lists differ in one respect: the group "proxy" names a-hy2
        // and b-hy2, while c-vless and d-trojan stand outside it with nothing but a test inbound.
        const std::optional<ConfigEndpoints> read =
            endpointsOfConfig(buildText({.endpoints = endpoints, .alternatives = alternatives, .net = net}));
        ASSERT_TRUE(read.has_value());
        // Sizes are asserted before the loop, which would otherwise read past the end of a shorter
        // list.
        ASSERT_EQ(read->endpoints.size(), 2);
        ASSERT_EQ(read->alternatives.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_EQ(read->endpoints[i].tag(), endpoints[i].tag());
            // The whole outbound is compared, password included, so an endpoint read back can be
            // used again as it is.
            EXPECT_EQ(read->endpoints[i].outbound(), endpoints[i].outbound());
            EXPECT_EQ(read->alternatives[i].tag(), alternatives[i].tag());
            EXPECT_EQ(read->alternatives[i].outbound(), alternatives[i].outbound());
        }
    }
    // From nothing towards nearly right: empty text, JSON cut short, an array instead of an
    // object, no route, no rules, and last a group and a test rule that name "x" without an
    // outbound of that tag. Each must give an empty optional, without throwing and without a
    // half-filled result.
    for (const char *text : {"", "{", "[]", R"({"outbounds":[]})", R"({"outbounds":[],"route":{"rules":[]}})",
                             R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["x"]}],)"
                             R"("route":{"rules":[{"inbound":"test-0","outbound":"x"}]}})"})
        EXPECT_FALSE(endpointsOfConfig(QString::fromUtf8(text)).has_value()) << text;
}
