/*
 * Checks the values read from server data: what an endpoint takes out of its JSON outbound, how a
 * location shows its flag and name, and which protocol keys have a label. Odd input leads to a
 * fallback and not to a failure: an empty text, port 443, a globe or plain "Auto".
 */
#include "core/endpoint.h"
#include "core/location.h"
#include "core/protocols.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(Endpoint, DerivedValuesReadTheOutbound)
{
    struct Case {
        const char *outbound;
        const char *type;
        const char *server;
        int port;
    };
    // A port of the wrong type counts as absent and becomes 443, but a numeric 0 is present and is
    // handed on as 0.
    const Case cases[] = {
        {R"({"type":"vless","tag":"a","server":"hk.example.org","server_port":8443})", "vless", "hk.example.org", 8443},
        {R"({"type":"trojan","tag":"a"})", "trojan", "", 443},                     // no server, no port
        {R"({"tag":"a","server":7,"server_port":"80"})", "", "", 443},               // wrong types read as absent
        {R"({"type":"hysteria2","tag":"a","server_port":0})", "hysteria2", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outbound);
        const Endpoint e(QStringLiteral("a"), Json::parse(c.outbound));
        EXPECT_EQ(e.type(), QString::fromUtf8(c.type));
        EXPECT_EQ(e.server(), QString::fromUtf8(c.server));
        EXPECT_EQ(e.serverPort(), c.port);
    }
}

TEST(Endpoint, TagIsAlwaysTheOutboundTagAndKeyOrderIsKept)
{
    const Endpoint kept(QStringLiteral("hk1"), Json::parse(R"({"type":"vless","tag":"hk1","zeta":1,"alpha":2})"));
    EXPECT_EQ(kept.outbound().dump(), R"({"type":"vless","tag":"hk1","zeta":1,"alpha":2})");

    // The tag given to the constructor wins over the one in the JSON, so the endpoint and its
    // outbound carry the same name.
    const Endpoint renamed(QStringLiteral("hk1-2"), Json::parse(R"({"type":"vless","tag":"hk1"})"));
    EXPECT_EQ(renamed.outbound()["tag"], "hk1-2");
}

TEST(Location, FlagAndSelectionLabel)
{
    struct Case {
        const char *code;
        const char *flag;
    };
    // A flag is made of two regional indicator symbols, one per letter of the code, so codes of 0,
    // 1 or 3 letters get the globe.
    const Case cases[] = {{"US", "🇺🇸"}, {"HK", "🇭🇰"}, {"GB", "🇬🇧"}, {"", "🌐"}, {"USA", "🌐"}, {"U", "🌐"}};
    for (const auto &c : cases)
        EXPECT_EQ(Location::flagForCountry(QString::fromUtf8(c.code)), QString::fromUtf8(c.flag)) << c.code;

    const Location hk(QStringLiteral("hk.example.org"), QStringLiteral("Hong Kong"), QStringLiteral("HK"), {}, true);
    EXPECT_FALSE(hk.latency.has_value());
    EXPECT_EQ(selectionLabel(&hk), QString::fromUtf8("🇭🇰 Hong Kong"));
    EXPECT_EQ(selectionLabel(nullptr), QString::fromUtf8("⚡ Smart Location"));
}

TEST(Protocols, LabelsInSheetOrderAndAutoForUnknownKeys)
{
    EXPECT_EQ(protocol::keys(), (QStringList{"auto", "vless", "hysteria2", "trojan"}));
    EXPECT_EQ(protocol::label("auto"), QString::fromUtf8("Auto · Hy2"));
    EXPECT_EQ(protocol::label("vless"), "VLESS");
    EXPECT_EQ(protocol::label("hysteria2"), "Hysteria2");
    EXPECT_EQ(protocol::label("trojan"), "Trojan");
    // label returns nothing for an unknown key, which lets a caller notice it; choiceLabel gives a
    // text to show instead.
    EXPECT_FALSE(protocol::label("tuic").has_value());
    EXPECT_EQ(protocol::choiceLabel("tuic"), "Auto");
    EXPECT_EQ(protocol::choiceLabel(""), "Auto");
}
