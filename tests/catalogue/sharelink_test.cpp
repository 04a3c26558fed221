#include "core/failure.h"
#include "catalogue/servertext.h"
#include "catalogue/sharelink.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
Json outboundOf(const char *link)
{
    auto endpoint = parseShareLink(QString::fromUtf8(link));
    return endpoint ? endpoint->outbound() : Json();
}
} // namespace

// Each link and the exact outbound it must become, keys in order.
TEST(ShareLink, OutboundsHaveTheirKeysInOrder)
{
    struct Case {
        const char *link;
        const char *outbound;
    };
    const Case cases[] = {
        {"vless://uuid-1@203.0.113.7:443?security=reality&pbk=PUBKEY&sid=ab12&fp=firefox&sni=www.example.com"
         "&flow=xtls-rprx-vision#HK1-vless",
         R"({"type":"vless","tag":"HK1-vless","server":"203.0.113.7","server_port":443,"uuid":"uuid-1",
             "flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.com",
             "utls":{"enabled":true,"fingerprint":"firefox"},
             "reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"}}})"},
        // Defaults: no sid → "", no fp → chrome, no pbk → null, no sni → the host.
        {"vless://u@203.0.113.7:443?security=reality#a",
         R"({"type":"vless","tag":"a","server":"203.0.113.7","server_port":443,"uuid":"u",
             "tls":{"enabled":true,"server_name":"203.0.113.7","utls":{"enabled":true,"fingerprint":"chrome"},
             "reality":{"enabled":true,"public_key":null,"short_id":""}}})"},
        {"vless://u@h.example.org:8443?security=tls&sni=#a",
         R"({"type":"vless","tag":"a","server":"h.example.org","server_port":8443,"uuid":"u",
             "tls":{"enabled":true,"server_name":"","utls":{"enabled":true,"fingerprint":"chrome"}}})"},
        // No TLS at all without security, or with security=none; an empty flow is left out.
        {"vless://u@h.example.org:80?flow=#a", R"({"type":"vless","tag":"a","server":"h.example.org","server_port":80,"uuid":"u"})"},
        {"vless://u@h.example.org:80?security=none#a", R"({"type":"vless","tag":"a","server":"h.example.org","server_port":80,"uuid":"u"})"},
        {"hy2://secret@203.0.113.7:8443",
         R"({"type":"hysteria2","tag":"hy2-203.0.113.7","server":"203.0.113.7","server_port":8443,"password":"secret",
             "tls":{"enabled":true,"server_name":"203.0.113.7","insecure":false,"alpn":["h3"]}})"},
        {"HYSTERIA2://p@H.Example.ORG?insecure=1#jp1-hy2",
         R"({"type":"hysteria2","tag":"jp1-hy2","server":"h.example.org","server_port":443,"password":"p",
             "tls":{"enabled":true,"server_name":"h.example.org","insecure":true,"alpn":["h3"]}})"},
        {"trojan://pw@198.51.100.2:443?allowInsecure=1&sni=cdn.example.net#sg1-trojan",
         R"({"type":"trojan","tag":"sg1-trojan","server":"198.51.100.2","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"cdn.example.net","insecure":true}})"},
        {"trojan://pw@198.51.100.2:443?insecure=true#t",
         R"({"type":"trojan","tag":"t","server":"198.51.100.2","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"198.51.100.2","insecure":false}})"},
        // IPv6 literal without brackets; user info decoded and kept whole with its ":".
        {"trojan://us%40er:p%3Aw:x@[2001:DB8::1]:443#v6",
         R"({"type":"trojan","tag":"v6","server":"2001:db8::1","server_port":443,"password":"us@er:p:w:x",
             "tls":{"enabled":true,"server_name":"2001:db8::1","insecure":false}})"},
        // "+" is a space in the query, not in the fragment; %2B is a plus everywhere.
        {"trojan://pw@h.example.org:443?sni=a+b%2Bc#x+y%20z",
         R"({"type":"trojan","tag":"x+y z","server":"h.example.org","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"a b+c","insecure":false}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(outboundOf(c.link).dump(), Json::parse(c.outbound).dump());
    }
}

TEST(ShareLink, PiecesThatAreNotUsableLinksAreSkipped)
{
    const char *pieces[] = {
        "",
        "vmess://abc@h.example.org:443",     // other scheme
        "vless:///path-only",                  // no host
        "trojan://pw@:443#nohost",
        "trojan://pw@h.example.org:99999#bad-port",
        "trojan://pw@h.example.org:443#bad%zzescape",  // malformed percent-encoding
        "trojan://p%zw@h.example.org:443#x",
        "hy2://pw@h exa.org:443",
        "{}",
        "not a link",
    };
    for (const char *piece : pieces)
        EXPECT_FALSE(parseShareLink(QString::fromUtf8(piece)).has_value()) << piece;
}

// Hysteria2 and Trojan links may leave the port out (HTTPS's 443 is theirs); a VLESS link has
// no such default and must name it. Port 0 is never a server's port.
TEST(ShareLink, AMissingPortIsTheSchemesDefaultOrARefusal)
{
    struct Case {
        const char *link;
        int port; // 0: refused
    };
    const Case cases[] = {
        {"trojan://p@h.example.org#h", 443},    {"trojan://p@h.example.org:#h", 443},
        {"trojan://p@h.example.org:0#h", 0},    {"trojan://p@h.example.org:8443#h", 8443},
        {"hy2://p@h.example.org#h", 443},       {"hysteria2://p@h.example.org:#h", 443},
        {"hy2://p@h.example.org:0#h", 0},       {"hy2://p@[2001:db8::1]:#h", 443},
        {"vless://u@h.example.org#h", 0},       {"vless://u@h.example.org:#h", 0},
        {"vless://u@h.example.org:0#h", 0},     {"vless://u@h.example.org:80#h", 80},
        {"trojan://p@h.example.org:?sni=x#h", 443},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const auto endpoint = parseShareLink(QString::fromUtf8(c.link));
        if (c.port == 0) {
            EXPECT_FALSE(endpoint.has_value()) << endpoint->outbound().dump();
            continue;
        }
        ASSERT_TRUE(endpoint.has_value());
        EXPECT_EQ(endpoint->outbound()["server_port"], c.port);
        EXPECT_EQ(endpoint->serverPort(), c.port);
    }
}

// A password or id that is not UTF-8 cannot be written into any configuration (JSON is
// UTF-8): such a link is refused, while any UTF-8 one is kept byte for byte.
TEST(ShareLink, CredentialsThatAreNotUtf8AreRefused)
{
    for (const char *link : {"trojan://%ff%fe@203.0.113.1:443#x", "vless://%c3%28@203.0.113.1:443#x",
                             "hy2://ok%80@203.0.113.1:443#x", "trojan://%ed%a0%80@203.0.113.1:443#x"})
        EXPECT_FALSE(parseShareLink(QString::fromUtf8(link)).has_value()) << link;

    const auto kept = parseShareLink(QStringLiteral("trojan://%e4%bd%a0%f0%9f%94%91@203.0.113.1:443#x"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->outbound()["password"], "\xe4\xbd\xa0\xf0\x9f\x94\x91");
    EXPECT_NO_THROW((void)kept->outbound().dump());
}

// An internationalised name reaches DNS and TLS in its ASCII form, however the link wrote it;
// shown decoded, a look-alike such as "аррӏе.com" (Cyrillic) would pass for another name.
TEST(ShareLink, InternationalHostsStayInTheirAsciiForm)
{
    const char *ace = "xn--80ak6aa92e.com";
    for (const char *link : {"trojan://p@xn--80ak6aa92e.com:443", "trojan://p@XN--80AK6AA92E.COM:443",
                             "trojan://p@\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com:443",
                             "TROJAN://p@\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.COM"}) {
        SCOPED_TRACE(link);
        const auto endpoint = parseShareLink(QString::fromUtf8(link));
        ASSERT_TRUE(endpoint.has_value());
        EXPECT_EQ(endpoint->outbound()["server"], ace);
        EXPECT_EQ(endpoint->outbound()["tls"]["server_name"], ace);
        EXPECT_EQ(endpoint->tag(), QStringLiteral("trojan-xn--80ak6aa92e.com"));
    }
    // A TLS name given in the query is a host name too.
    const auto sni = parseShareLink(
        QStringLiteral("vless://u@203.0.113.1:443?security=tls&sni=%D0%B0%D1%80%D1%80%D3%8F%D0%B5.com#v"));
    ASSERT_TRUE(sni.has_value());
    EXPECT_EQ(sni->outbound()["tls"]["server_name"], ace);
    const auto hy2 = parseShareLink(QStringLiteral("hy2://p@203.0.113.1:443?sni=xn--80ak6aa92e.com#h"));
    ASSERT_TRUE(hy2.has_value());
    EXPECT_EQ(hy2->outbound()["tls"]["server_name"], ace);
}
