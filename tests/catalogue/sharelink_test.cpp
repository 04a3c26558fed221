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
         R"({"type":"hysteria2","tag":"jp1-hy2","server":"h.example.org","server_port":0,"password":"p",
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
