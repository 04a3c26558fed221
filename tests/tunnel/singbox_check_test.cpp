// The real sing-box reads every kind of configuration the builder writes. `sing-box check`
// only parses and sets the configuration up; it starts nothing and sends no traffic.

#include "tunnel/configbuilder.h"
#include "rules/normalize.h"
#include "testrules.h"
#include "catalogue/servertext.h"
#include "catalogue/sharelink.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>

using namespace velmora;
using velmora::test::rule;

namespace {

struct Outcome {
    int code = -1;
    QString output; // standard output and error together
};

Outcome singBox(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("VELMORA_SINGBOX_BIN"), args);
    if (!process.waitForStarted(10000))
        return {-1, QStringLiteral("could not start: ") + process.errorString()};
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QStringLiteral("did not finish in 30 s: ") + QString::fromUtf8(process.readAll())};
    }
    const QString output = QString::fromUtf8(process.readAll());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

Endpoint link(const char *text)
{
    const auto endpoint = parseShareLink(QString::fromUtf8(text));
    if (!endpoint)
        ADD_FAILURE() << "not a share link: " << text;
    return endpoint.value_or(Endpoint(QStringLiteral("broken"), Json::object()));
}

// One endpoint of each protocol, all on documentation addresses. A reality public key is 32
// bytes in unpadded base64url; sing-box decodes it while checking.
QList<Endpoint> allEndpoints()
{
    return {
        link("hy2://secret@203.0.113.7:8443?sni=hy.example.net#hk1-hy2"),
        link("vless://bf000d23-0752-40b4-affe-68f7707a9661@203.0.113.8:443?security=reality&flow=xtls-rprx-vision"
             "&pbk=BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc&sid=ab12&fp=firefox&sni=www.example.com#hk1-vless"),
        link("vless://0d6b4c1e-3c5f-4d8e-9a6b-2f1e0c9d8b7a@198.51.100.3:443?security=tls&sni=cdn.example.net#sg1-vless"),
        link("trojan://pw@198.51.100.2:443?sni=cdn.example.net&allowInsecure=1#sg1-trojan"),
    };
}

// Values as the rule editor stores them, one per action and type, two where it matters
// that a list of several is accepted.
QList<Rule> everyKindOfRule()
{
    QList<Rule> rules;
    const struct {
        RuleAction action;
        const char *domain;
        const char *v4;
        const char *v6;
    } actions[] = {{RuleAction::Block, "block.example", "192.0.2.0/24", "2001:db8:1::/48"},
                   {RuleAction::Direct, "direct.example", "198.51.100.0/24", "2001:db8:2::/48"},
                   {RuleAction::Proxy, "proxy.example", "203.0.113.0/24", "2001:db8:3::/48"}};
    for (const auto &a : actions) {
        const QByteArray domain(a.domain);
        const QByteArray word = domain.left(domain.indexOf('.'));
        rules.append(rule(RuleType::DomainSuffix, domain.constData(), a.action));
        rules.append(rule(RuleType::Domain, ("www." + domain).constData(), a.action));
        rules.append(rule(RuleType::DomainKeyword, word.constData(), a.action));
        rules.append(rule(RuleType::IpCidr, a.v4, a.action));
        rules.append(rule(RuleType::IpCidr, a.v6, a.action));
        rules.append(rule(RuleType::Package, ("com." + word + ".app").constData(), a.action));
    }
    return rules;
}

// The inactive ones hold addresses sing-box would refuse: they must stay out of the text.
QList<Rule> inactiveRulesAndOneActive()
{
    return {
        rule(RuleType::IpCidr, "300.1.2.3/8", RuleAction::Block, /*enabled=*/false),
        rule(RuleType::IpCidr, "not-an-address", RuleAction::Direct, /*enabled=*/true, /*deleted=*/true),
        rule(RuleType::Package, "com.gone.app", RuleAction::Proxy, /*enabled=*/false, /*deleted=*/true),
        rule(RuleType::DomainSuffix, "on.example", RuleAction::Direct),
    };
}

// `sing-box check` in this release reads and sets up every part, but it does not look up
// the tags one part gives another (a route rule's outbound, a DNS rule's server, a DNS
// server's detour): a misspelt one only fails when sing-box starts. These are looked up here.
QStringList danglingReferences(const Json &config)
{
    const auto tagsOf = [](const Json &list) {
        std::set<std::string> tags;
        for (const Json &item : list)
            tags.insert(item.value("tag", std::string()));
        return tags;
    };
    const Json &route = config["route"];
    const Json &dns = config["dns"];
    const std::set<std::string> inbounds = tagsOf(config["inbounds"]);
    const std::set<std::string> outbounds = tagsOf(config["outbounds"]);
    const std::set<std::string> servers = tagsOf(dns["servers"]);
    const std::set<std::string> ruleSets = tagsOf(route.value("rule_set", Json::array()));

    QStringList dangling;
    // A reference is one tag or a list of them.
    const auto expect = [&](const Json &owner, const char *key, const std::set<std::string> &known, const char *where) {
        if (!owner.contains(key))
            return;
        const Json &value = owner.at(key);
        for (const Json &tag : value.is_array() ? value : Json::array({value}))
            if (!tag.is_string() || !known.contains(tag.get<std::string>()))
                dangling << QStringLiteral("%1 %2 %3").arg(QLatin1String(where), QLatin1String(key), toQString(tag.dump()));
    };
    for (const Json &outbound : config["outbounds"])
        expect(outbound, "outbounds", outbounds, "outbound group");
    for (const Json &server : dns["servers"])
        expect(server, "detour", outbounds, "DNS server");
    for (const Json &rule : dns.value("rules", Json::array())) {
        expect(rule, "server", servers, "DNS rule");
        expect(rule, "rule_set", ruleSets, "DNS rule");
    }
    expect(dns, "final", servers, "DNS");
    for (const Json &rule : route["rules"]) {
        expect(rule, "inbound", inbounds, "route rule");
        expect(rule, "outbound", outbounds, "route rule");
        expect(rule, "rule_set", ruleSets, "route rule");
    }
    expect(route, "final", outbounds, "route");
    expect(route, "default_domain_resolver", servers, "route");
    return dangling;
}

class SingBoxCheck : public ::testing::Test {
protected:
    // One working folder for the whole suite, laid out as the tunnel's: Smart mode refers to
    // rules/geosite-cn.srs and rules/geoip-cn.srs, and sing-box opens and parses both while
    // checking. Tiny stand-ins are compiled here with sing-box itself.
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        s_setupError.clear();
        if (qEnvironmentVariableIsEmpty("VELMORA_SINGBOX_BIN")) {
            s_setupError = "VELMORA_SINGBOX_BIN names no sing-box";
            return;
        }
        if (!s_folder->isValid()) {
            s_setupError = "no temporary folder";
            return;
        }
        QDir(s_folder->path()).mkpath(QStringLiteral("rules"));
        const struct {
            const char *name;
            const char *source;
        } sets[] = {{"geosite-cn", R"({"version":3,"rules":[{"domain_suffix":["cn"]}]})"},
                    {"geoip-cn", R"({"version":3,"rules":[{"ip_cidr":["192.0.2.0/24"]}]})"}};
        for (const auto &set : sets) {
            const QString source = s_folder->filePath(QLatin1String(set.name) + QStringLiteral(".json"));
            const QString output = s_folder->filePath(QStringLiteral("rules/") + QLatin1String(set.name) + QStringLiteral(".srs"));
            if (!writeFile(source, set.source)) {
                s_setupError = "cannot write " + source.toStdString();
                return;
            }
            const Outcome run =
                singBox({QStringLiteral("rule-set"), QStringLiteral("compile"), QStringLiteral("--output"), output, source});
            if (run.code != 0) {
                s_setupError = "rule-set compile failed: " + run.output.toStdString();
                return;
            }
        }
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override { ASSERT_TRUE(s_setupError.empty()) << s_setupError; }

    // `sing-box check` on the text, inside the working folder.
    static Outcome check(const QString &config)
    {
        const QString path = s_folder->filePath(QStringLiteral("config.json"));
        if (!writeFile(path, config.toUtf8()))
            return {-1, QStringLiteral("cannot write ") + path};
        // -D changes into the folder before the configuration is read: give its full path.
        return singBox({QStringLiteral("check"), QStringLiteral("--disable-color"), QStringLiteral("-c"), path,
                        QStringLiteral("-D"), s_folder->path()});
    }

    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline std::string s_setupError;
};

} // namespace

TEST_F(SingBoxCheck, AcceptsEveryAttachmentRoutingAddressAndRuleMix)
{
    const QSet<QString> apps{QStringLiteral("org.mozilla.firefox"), QStringLiteral("com.tencent.mm")};
    const struct {
        const char *name;
        DesktopNet net;
        SplitMode splitMode;
        QSet<QString> apps;
    } attachments[] = {
        {"tun", DesktopNet::Tun, SplitMode::Only, apps},
        {"systemProxy", DesktopNet::SystemProxy, SplitMode::Bypass, apps},
        {"none/only", DesktopNet::None, SplitMode::Only, apps},
        {"none/bypass", DesktopNet::None, SplitMode::Bypass, apps},
        {"none/no apps", DesktopNet::None, SplitMode::Bypass, {}},
    };
    const struct {
        const char *name;
        QList<Rule> rules;
    } ruleMixes[] = {
        {"no rules", {}},
        {"every kind of rule", everyKindOfRule()},
        {"disabled and deleted rules", inactiveRulesAndOneActive()},
    };
    const QList<Endpoint> endpoints = allEndpoints();

    int combination = 0;
    for (const auto &attachment : attachments) {
        for (const ProxyMode mode : {ProxyMode::Smart, ProxyMode::Secure}) {
            for (const bool ipv6 : {false, true}) {
                for (const auto &mix : ruleMixes) {
                    // Each protocol takes its turn as the only endpoint; then all of them together.
                    const QList<Endpoint> single{endpoints[combination++ % endpoints.size()]};
                    for (const QList<Endpoint> &chosen : {single, endpoints}) {
                        const std::string name = std::string(attachment.name) + ", " + toStd(enumName(mode)) + ", "
                                                 + (ipv6 ? "ipv6" : "ipv4 only") + ", " + mix.name + ", "
                                                 + (chosen.size() == 1 ? toStd(chosen[0].tag()) : "all endpoints");
                        SCOPED_TRACE(name);
                        const QString config = buildSingBoxConfig({.endpoints = chosen,
                                                                   .desktopNet = attachment.net,
                                                                   .ipv6 = ipv6,
                                                                   .proxyMode = mode,
                                                                   .rules = mix.rules,
                                                                   .splitMode = attachment.splitMode,
                                                                   .splitApps = attachment.apps})
                                                   .text;
                        const Outcome run = check(config);
                        EXPECT_EQ(run.code, 0) << run.output.toStdString() << "\n" << config.toStdString();
                        const QStringList dangling = danglingReferences(Json::parse(config.toStdString()));
                        EXPECT_TRUE(dangling.isEmpty()) << dangling.join(u"; ").toStdString();
                    }
                }
            }
        }
    }
}

// Split tunnelling by application in both attachments that route by process: every mode,
// kind of match, proxy mode and rule mix is a configuration sing-box reads.
TEST_F(SingBoxCheck, AcceptsSplitTunnellingByProcessInEveryCombination)
{
    const AppExecutables byPath{.id = QStringLiteral("org.example.Browser"),
                                .paths = {QStringLiteral("/usr/bin/browser"), QStringLiteral("/opt/Browser Beta/browser")},
                                .names = {}};
    const AppExecutables byName{.id = QStringLiteral("org.gnome.Maps"), .paths = {}, .names = {QStringLiteral("gnome-maps")}};
    const AppExecutables unresolved{.id = QStringLiteral("gone"), .paths = {}, .names = {}};
    const struct {
        const char *name;
        QList<AppExecutables> programs;
    } matches[] = {
        {"paths only", {byPath, unresolved}},
        {"names only", {byName}},
        {"paths and names", {byPath, byName}},
    };
    const struct {
        const char *name;
        QList<Rule> rules;
    } ruleMixes[] = {{"no rules", {}}, {"every kind of rule", everyKindOfRule()}};
    const QList<Endpoint> endpoints = allEndpoints();
    for (const DesktopNet net : {DesktopNet::Tun, DesktopNet::SystemProxy}) {
        for (const SplitMode splitMode : {SplitMode::Bypass, SplitMode::Only}) {
            for (const auto &match : matches) {
                for (const ProxyMode mode : {ProxyMode::Smart, ProxyMode::Secure}) {
                    for (const auto &mix : ruleMixes) {
                        const std::string name = toStd(enumName(net)) + ", " + toStd(enumName(splitMode)) + ", " + match.name
                                                 + ", " + toStd(enumName(mode)) + ", " + mix.name;
                        SCOPED_TRACE(name);
                        const SingBoxConfig built = buildSingBoxConfig({.endpoints = endpoints,
                                                                        .desktopNet = net,
                                                                        .proxyMode = mode,
                                                                        .rules = mix.rules,
                                                                        .splitMode = splitMode,
                                                                        .splitPrograms = match.programs});
                        // The process rule is really there: a passing check must be about it.
                        ASSERT_TRUE(built.text.contains(u"\"process_")) << built.text.toStdString();
                        const Outcome run = check(built.text);
                        EXPECT_EQ(run.code, 0) << run.output.toStdString() << "\n" << built.text.toStdString();
                        const QStringList dangling = danglingReferences(Json::parse(built.text.toStdString()));
                        EXPECT_TRUE(dangling.isEmpty()) << dangling.join(u"; ").toStdString();
                    }
                }
            }
        }
    }
}

// Every address the rule editor accepts is one sing-box reads, and a stored rule it would
// refuse stays out of the configuration.
TEST_F(SingBoxCheck, AcceptsEveryAddressTheEditorAcceptsAndNoStoredOneItWouldRefuse)
{
    const char *typed[] = {
        "10.1.2.3/8",  "192.168.1.7",     "010.0.0.1",        "1.2.3.4/0",        "FE80::1",   "::/0",
        "::",          "::1/128",         "2001:DB8::/032",   "0001::1/64",       "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::2::3",      ":::::",            "12345::1",  "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:2",      ":1::",             "1:::2",
    };
    QList<Rule> accepted;
    QList<Rule> stored; // every value as typed, as a synchronised list may hold it
    for (const char *value : typed) {
        const NormalizedValue normalized = normalizeRuleValue(RuleType::IpCidr, QString::fromUtf8(value));
        if (normalized.ok())
            accepted.append(rule(RuleType::IpCidr, normalized.value.toUtf8().constData(), RuleAction::Direct));
        stored.append(rule(RuleType::IpCidr, value, RuleAction::Block));
    }
    ASSERT_EQ(accepted.size(), 13);

    for (const QList<Rule> &rules : {accepted, stored}) {
        const SingBoxConfig built = buildSingBoxConfig(
            {.endpoints = {allEndpoints().first()}, .desktopNet = DesktopNet::Tun, .proxyMode = ProxyMode::Secure, .rules = rules});
        EXPECT_EQ(built.rulesLeftOut, rules.size() - accepted.size());
        const Outcome run = check(built.text);
        EXPECT_EQ(run.code, 0) << run.output.toStdString() << "\n" << built.text.toStdString();
    }
}

// Servers of every transport and protocol form that subscriptions carry, as links pasted
// together: each one is read (none refused), and sing-box accepts the configuration built
// for it alone and for all of them at once.
TEST_F(SingBoxCheck, AcceptsEveryTransportAndProtocolFormOfTheLinks)
{
    const auto vmess = [](const char *json) { return "vmess://" + QByteArray(json).toBase64(); };
    const auto base64 = [](const char *text, QByteArray::Base64Options options) {
        return QByteArray(text).toBase64(options);
    };
    const auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const auto standard = QByteArray::Base64Encoding;
    const QByteArray id = "bf000d23-0752-40b4-affe-68f7707a9661";
    // What each link must turn into: the endpoint's tag, the outbound's type and its
    // transport's ("" for none), so that a passing check is about the form the link names.
    const struct {
        QByteArray link;
        const char *tag;
        const char *type;
        const char *transport;
    } forms[] = {
        {"vless://" + id + "@198.51.100.10:443?encryption=none&security=tls&sni=cdn.example.net&fp=chrome"
             "&type=ws&host=cdn.example.net&path=%2Fws%3Fed%3D2048#vless-ws",
         "vless-ws", "vless", "ws"},
        {"vless://" + id + "@198.51.100.10:443?security=tls&sni=cdn.example.net&type=grpc&serviceName=velmora.Tun&mode=gun"
             "#vless-grpc",
         "vless-grpc", "vless", "grpc"},
        {"vless://" + id + "@198.51.100.10:80?type=httpupgrade&host=cdn.example.net&path=%2Fup#vless-httpupgrade",
         "vless-httpupgrade", "vless", "httpupgrade"},
        {"vless://" + id + "@198.51.100.10:443?security=tls&sni=cdn.example.net&type=h2&host=cdn.example.net&path=%2Fh2"
             "#vless-h2",
         "vless-h2", "vless", "http"},
        {"trojan://pw@198.51.100.11:443?sni=cdn.example.net&type=ws&host=cdn.example.net&path=%2Ftr#trojan-ws",
         "trojan-ws", "trojan", "ws"},
        {"trojan://pw@198.51.100.11:443?security=tls&sni=cdn.example.net&type=grpc&serviceName=tr#trojan-grpc",
         "trojan-grpc", "trojan", "grpc"},
        {"trojan://pw@198.51.100.11:443?sni=cdn.example.net&type=httpupgrade&host=cdn.example.net&path=%2Fup"
         "#trojan-httpupgrade",
         "trojan-httpupgrade", "trojan", "httpupgrade"},
        {"trojan://pw@198.51.100.11:443?sni=cdn.example.net&type=http&host=cdn.example.net&path=%2Fh2#trojan-h2",
         "trojan-h2", "trojan", "http"},
        // As generators write them: the port and alter id as strings or numbers.
        {vmess(R"({"v":"2","ps":"vmess-ws-tls","add":"198.51.100.12","port":"443","id":"bf000d23-0752-40b4-affe-68f7707a9661",)"
               R"("aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.net","path":"/vm?ed=2048",)"
               R"("tls":"tls","sni":"cdn.example.net","alpn":"h2,http/1.1","fp":"chrome"})"),
         "vmess-ws-tls", "vmess", "ws"},
        {vmess(R"({"v":"2","ps":"vmess-grpc-tls","add":"198.51.100.12","port":8443,"id":"bf000d23-0752-40b4-affe-68f7707a9661",)"
               R"("aid":0,"scy":"aes-128-gcm","net":"grpc","type":"gun","host":"","path":"vmgrpc","tls":"tls"})"),
         "vmess-grpc-tls", "vmess", "grpc"},
        {vmess(R"({"v":"2","ps":"vmess-tcp","add":"198.51.100.12","port":"10086","id":"bf000d23-0752-40b4-affe-68f7707a9661",)"
               R"("aid":"0","scy":"none","net":"tcp","type":"none","host":"","path":"","tls":""})"),
         "vmess-tcp", "vmess", ""},
        // A 2022 cipher's password is a key of the cipher's size in base64: sing-box decodes it.
        {"ss://" + base64("2022-blake3-aes-128-gcm:WajGE0xHMAZtMZo190RCxg==", url) + "@198.51.100.13:8388#ss-2022-base64url",
         "ss-2022-base64url", "shadowsocks", ""},
        {"ss://2022-blake3-aes-128-gcm:WajGE0xHMAZtMZo190RCxg%3D%3D@198.51.100.13:8389#ss-2022-plain", "ss-2022-plain",
         "shadowsocks", ""},
        {"ss://" + base64("aes-256-gcm:a password", standard) + "@198.51.100.13:8390/?outline=1#ss-aead", "ss-aead", "shadowsocks", ""},
        {"ss://" + base64("chacha20-ietf-poly1305:pw@198.51.100.13:8391", standard) + "#ss-legacy", "ss-legacy",
         "shadowsocks", ""},
        {"tuic://" + id + ":pw@198.51.100.14:443?congestion_control=bbr&alpn=h3&sni=tuic.example.net"
             "&udp_relay_mode=native&allow_insecure=1#tuic",
         "tuic", "tuic", ""},
        {"tuic://" + id + ":pw@198.51.100.14:8443#tuic-bare", "tuic-bare", "tuic", ""},
    };

    QByteArray text;
    for (const auto &form : forms)
        text += form.link + "\n";
    QList<Endpoint> endpoints;
    for (const LocationPtr &location : parseServerText(QString::fromUtf8(text)))
        endpoints += location->endpoints;
    ASSERT_EQ(endpoints.size(), qsizetype(std::size(forms))) << "links refused:\n" << text.toStdString();

    for (const auto &form : forms) {
        SCOPED_TRACE(form.link.toStdString());
        const auto found = std::find_if(endpoints.cbegin(), endpoints.cend(),
                                        [&](const Endpoint &endpoint) { return endpoint.tag() == QLatin1String(form.tag); });
        ASSERT_NE(found, endpoints.cend()) << "no endpoint tagged " << form.tag;
        const Json &outbound = found->outbound();
        EXPECT_EQ(outbound.value("type", std::string()), form.type) << outbound.dump();
        const std::string transport = outbound.contains("transport") ? outbound.at("transport").value("type", std::string("?")) : "";
        EXPECT_EQ(transport, form.transport) << outbound.dump();

        // Alone, it is also the endpoint of the test inbound.
        const QString config =
            buildSingBoxConfig({.endpoints = {*found}, .desktopNet = DesktopNet::Tun, .proxyMode = ProxyMode::Secure}).text;
        const Outcome run = check(config);
        EXPECT_EQ(run.code, 0) << run.output.toStdString() << "\n" << config.toStdString();
    }

    const QString config =
        buildSingBoxConfig({.endpoints = endpoints, .desktopNet = DesktopNet::SystemProxy, .proxyMode = ProxyMode::Smart}).text;
    const Outcome run = check(config);
    EXPECT_EQ(run.code, 0) << run.output.toStdString() << "\n" << config.toStdString();
    const QStringList dangling = danglingReferences(Json::parse(config.toStdString()));
    EXPECT_TRUE(dangling.isEmpty()) << dangling.join(u"; ").toStdString();
}

TEST_F(SingBoxCheck, RefusesWhatTheBuilderLeavesToIt)
{
    // The builder does not make tags unique (the catalogue does); sing-box must say so, which
    // also shows that a passing check above means something.
    const Endpoint trojan = link("trojan://pw@198.51.100.2:443#twice");
    const Endpoint again = link("trojan://pw@198.51.100.3:443#twice");
    const Outcome run = check(buildSingBoxConfig(
        {.endpoints = {trojan, again}, .desktopNet = DesktopNet::Tun, .proxyMode = ProxyMode::Secure}).text);
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(run.output.contains(u"duplicate")) << run.output.toStdString();
}
