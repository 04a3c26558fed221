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
        "socks://abc@h.example.org:443",     // other scheme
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

// The transports, VMess, Shadowsocks and TUIC: each link and the exact outbound it becomes.
TEST(ShareLink, TransportsAndFurtherSchemesBecomeTheirOutbounds)
{
    struct Case {
        const char *link;
        const char *outbound;
    };
    const Case cases[] = {
        // WebSocket: path and Host header; "?ed=" in the path asks for early data.
        {"vless://u@203.0.113.7:443?security=tls&sni=cdn.example.com&type=ws&host=cdn.example.com&path=%2Fws%3Fed%3D2048#hk-ws",
         R"({"type":"vless","tag":"hk-ws","server":"203.0.113.7","server_port":443,"uuid":"u",
             "tls":{"enabled":true,"server_name":"cdn.example.com","utls":{"enabled":true,"fingerprint":"chrome"}},
             "transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.com"},"max_early_data":2048,
                          "early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"trojan://pw@203.0.113.7:443?type=ws&path=/a?x=1#t",
         R"({"type":"trojan","tag":"t","server":"203.0.113.7","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"203.0.113.7","insecure":false},
             "transport":{"type":"ws","path":"/a?x=1"}})"},
        {"trojan://pw@203.0.113.7:443?type=grpc&serviceName=tun%20nel&security=tls#g",
         R"({"type":"trojan","tag":"g","server":"203.0.113.7","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"203.0.113.7","insecure":false},
             "transport":{"type":"grpc","service_name":"tun nel"}})"},
        {"vless://u@203.0.113.7:80?type=httpupgrade&host=h.example.org&path=%2Fup#hu",
         R"({"type":"vless","tag":"hu","server":"203.0.113.7","server_port":80,"uuid":"u",
             "transport":{"type":"httpupgrade","host":"h.example.org","path":"/up"}})"},
        {"vless://u@203.0.113.7:443?security=tls&type=h2&host=a.example.org,b.example.org&path=/h#h2",
         R"({"type":"vless","tag":"h2","server":"203.0.113.7","server_port":443,"uuid":"u",
             "tls":{"enabled":true,"server_name":"203.0.113.7","utls":{"enabled":true,"fingerprint":"chrome"}},
             "transport":{"type":"http","host":["a.example.org","b.example.org"],"path":"/h"}})"},
        {"trojan://pw@203.0.113.7:443?type=http#h", R"({"type":"trojan","tag":"h","server":"203.0.113.7","server_port":443,
             "password":"pw","tls":{"enabled":true,"server_name":"203.0.113.7","insecure":false},"transport":{"type":"http"}})"},
        // Plain TCP, said or not, stays without a transport.
        {"vless://u@203.0.113.7:80?type=tcp&headerType=none#p",
         R"({"type":"vless","tag":"p","server":"203.0.113.7","server_port":80,"uuid":"u"})"},
        // Hysteria2 has no transports: a type is ignored.
        {"hy2://pw@203.0.113.7:443?type=ws#h",
         R"({"type":"hysteria2","tag":"h","server":"203.0.113.7","server_port":443,"password":"pw",
             "tls":{"enabled":true,"server_name":"203.0.113.7","insecure":false,"alpn":["h3"]}})"},
        // VMess: WebSocket over TLS (base64 without padding; the TLS name from the Host header).
        {"vmess://eyJ2IjoiMiIsInBzIjoiSEsyLXZtZXNzIiwiYWRkIjoiMjAzLjAuMTEzLjkiLCJwb3J0IjoiNDQzIiwiaWQiOiJiODMxMzgxZC02MzI0LTRkNTMt"
         "YWQ0Zi04Y2RhNDhiMzA4MTEiLCJhaWQiOiIwIiwic2N5IjoiYXV0byIsIm5ldCI6IndzIiwidHlwZSI6Im5vbmUiLCJob3N0IjoiY2RuLmV4YW1wbGUu"
         "Y29tIiwicGF0aCI6Ii9yYXk/ZWQ9MjA0OCIsInRscyI6InRscyIsInNuaSI6IiIsImFscG4iOiJoMixodHRwLzEuMSIsImZwIjoiY2hyb21lIn0",
         R"({"type":"vmess","tag":"HK2-vmess","server":"203.0.113.9","server_port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811",
             "security":"auto","alter_id":0,
             "tls":{"enabled":true,"server_name":"cdn.example.com","alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"chrome"}},
             "transport":{"type":"ws","path":"/ray","headers":{"Host":"cdn.example.com"},"max_early_data":2048,
                          "early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        // gRPC (the service name is the path), numbers written as numbers, no name: a tag of its own.
        {"vmess://eyJ2IjogIjIiLCAicHMiOiAiIiwgImFkZCI6ICJWTS5FeGFtcGxlLm9yZyIsICJwb3J0IjogODQ0MywgImlkIjogInUtMSIsICJhaWQiOiAy"
         "LCAic2N5IjogImFlcy0xMjgtZ2NtIiwgIm5ldCI6ICJncnBjIiwgInBhdGgiOiAic3ZjIiwgInRscyI6ICJ0bHMiLCAic25pIjogImZyb250LmV4YW1wbG"
         "Uub3JnIn0=",
         R"({"type":"vmess","tag":"vmess-vm.example.org","server":"vm.example.org","server_port":8443,"uuid":"u-1",
             "security":"aes-128-gcm","alter_id":2,"tls":{"enabled":true,"server_name":"front.example.org"},
             "transport":{"type":"grpc","service_name":"svc"}})"},
        // Plain TCP without TLS, an IPv6 literal in brackets.
        {"vmess://eyJhZGQiOiAiWzIwMDE6ZGI4Ojo1XSIsICJwb3J0IjogIjEwMDg2IiwgImlkIjogInUtMiIsICJuZXQiOiAidGNwIiwgInR5cGUiOiAibm9uZS"
         "IsICJ0bHMiOiAiIn0=",
         R"({"type":"vmess","tag":"vmess-2001:db8::5","server":"2001:db8::5","server_port":10086,"uuid":"u-2","security":"auto",
             "alter_id":0})"},
        // Shadowsocks: SIP002 with URL-safe base64 user info (a ":" and "@" in the password) ...
        {"ss://YWVzLTI1Ni1nY206cGE6c3NAd29yZA@198.51.100.4:8388/?#jp-ss",
         R"({"type":"shadowsocks","tag":"jp-ss","server":"198.51.100.4","server_port":8388,"method":"aes-256-gcm","password":"pa:ss@word"})"},
        // ... with plain, percent-encoded user info (the 2022 ciphers' form) ...
        {"ss://2022-blake3-aes-128-gcm:bXlrZXkxMjM0NTY3ODkwMQ%3D%3D@[2001:db8::4]:443#sg%20ss",
         R"({"type":"shadowsocks","tag":"sg ss","server":"2001:db8::4","server_port":443,"method":"2022-blake3-aes-128-gcm",
             "password":"bXlrZXkxMjM0NTY3ODkwMQ=="})"},
        // ... and the older all-base64 form.
        {"ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzZWNyZXRAMTk4LjUxLjEwMC40OjgzODg=#us-old",
         R"({"type":"shadowsocks","tag":"us-old","server":"198.51.100.4","server_port":8388,"method":"chacha20-ietf-poly1305",
             "password":"secret"})"},
        {"ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzZWNyZXRAMTk4LjUxLjEwMC40OjgzODg",
         R"({"type":"shadowsocks","tag":"ss-198.51.100.4","server":"198.51.100.4","server_port":8388,
             "method":"chacha20-ietf-poly1305","password":"secret"})"},
        // TUIC: uuid and password, its options, ALPN h3 unless given.
        {"tuic://2dd2f3c9-0000-4000-8000-000000000001:p%40ss@203.0.113.8:8443?congestion_control=bbr&alpn=h3,h3-29&sni=t.example.org"
         "&udp_relay_mode=quic&allow_insecure=1#kr-tuic",
         R"({"type":"tuic","tag":"kr-tuic","server":"203.0.113.8","server_port":8443,"uuid":"2dd2f3c9-0000-4000-8000-000000000001",
             "password":"p@ss","congestion_control":"bbr","udp_relay_mode":"quic",
             "tls":{"enabled":true,"server_name":"t.example.org","insecure":true,"alpn":["h3","h3-29"]}})"},
        {"tuic://u:p@t.example.org",
         R"({"type":"tuic","tag":"tuic-t.example.org","server":"t.example.org","server_port":443,"uuid":"u","password":"p",
             "tls":{"enabled":true,"server_name":"t.example.org","insecure":false,"alpn":["h3"]}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(outboundOf(c.link).dump(), Json::parse(c.outbound).dump());
    }
}

// A link of a known scheme that Velmora cannot carry is refused with its reason; it never
// becomes a location that cannot connect.
TEST(ShareLink, LinksThatCannotConnectAreRefusedWithTheirReason)
{
    struct Case {
        const char *link;
        const char *reason;
    };
    const Case cases[] = {
        {"vless://u@203.0.113.7:443?type=kcp#k", "transport kcp is not supported"},
        {"trojan://p@203.0.113.7:443?type=xhttp&path=/x#x", "transport xhttp is not supported"},
        {"vless://u@203.0.113.7:443?type=tcp&headerType=http#x", "transport tcp with an http header is not supported"},
        {"vless://u@h.example.org#h", "the link names no port"},
        {"trojan://p@h.example.org:0#h", "port 0 is not a port"},
        {"trojan://pw@:443#nohost", "the link names no server"},
        {"trojan://p%zw@h.example.org:443#x", "the link is not well-formed"},
        {"trojan://%ff%fe@203.0.113.1:443#x", "the password is not UTF-8 text"},
        {"vmess://abc@h.example.org:443", "the link is not base64"},
        {"vmess://bm90IGpzb24", "the link holds no readable settings"},
        {"vmess://eyJhZGQiOiAiaC5leGFtcGxlLm9yZyIsICJwb3J0IjogIjQ0MyIsICJpZCI6ICJ1IiwgIm5ldCI6ICJrY3AifQ==",
         "transport kcp is not supported"},
        {"vmess://eyJhZGQiOiAiaC5leGFtcGxlLm9yZyIsICJwb3J0IjogIjQ0MyIsICJpZCI6ICJ1IiwgIm5ldCI6ICJ0Y3AiLCAidHlwZSI6ICJodHRwIn0=",
         "transport tcp with an http header is not supported"},
        {"vmess://eyJhZGQiOiAiaC5leGFtcGxlLm9yZyIsICJpZCI6ICJ1In0=", "the link names no port"},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.4:8388/?plugin=obfs-local%3Bobfs%3Dhttp#p", "plugin obfs-local is not supported"},
        {"ss://cmM1OnB3@198.51.100.4:8388#c", "cipher rc5 is not supported"},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.4#noport", "the link names no port"},
        {"ss://bm90LWEtbGluaw#legacy", "the link is not well-formed"},
        {"tuic://u:p@t.example.org?congestion_control=reno", "congestion control reno is not supported"},
        {"tuic://:p@t.example.org", "the link names no uuid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const LinkReading reading = readShareLink(QString::fromUtf8(c.link));
        EXPECT_FALSE(reading.endpoint.has_value());
        EXPECT_EQ(reading.refusal, QString::fromUtf8(c.reason));
    }
    // Text that is no link of a known scheme is neither read nor refused.
    for (const char *piece : {"", "hello", "https://example.org/", "{}", "socks5://h.example.org:1080"}) {
        const LinkReading reading = readShareLink(QString::fromUtf8(piece));
        EXPECT_FALSE(reading.endpoint.has_value()) << piece;
        EXPECT_TRUE(reading.refusal.isEmpty()) << piece;
    }
}

TEST(ShareLink, LooseBase64)
{
    struct Case {
        const char *text;
        const char *decoded; // nullptr: refused
    };
    const Case cases[] = {
        {"aGk/Pz4+", "hi?" "?>>"}, {"aGk_Pz4-", "hi?" "?>>"}, {"aGk", "hi"},  {"aGk=", "hi"},
        {"aG\nk=\r\n", "hi"},       {"aGk==", nullptr},     {"a", nullptr},    {"aGk=aGk=", nullptr},
        {"aGk*", nullptr},          {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decodeLooseBase64(QString::fromUtf8(c.text));
        if (!c.decoded) {
            EXPECT_FALSE(decoded.has_value());
            continue;
        }
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, QByteArray(c.decoded));
    }
}
