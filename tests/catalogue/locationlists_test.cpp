/*
 * Checks how server lists become the locations a user picks from and the endpoints a connection
 * uses. Text is parsed into a catalogue that applies the known names, account or imported servers
 * are merged with it, and the selection and the protocol chosen per server then narrow the result.
 * Names and tags are compared as ordered lists, so order is part of what is tested. Locations are
 * held by pointer, and some checks compare the pointers to tell a shared location from a copy.
 */
#include "catalogue/locationlists.h"
#include "core/failure.h"
#include "catalogue/servertext.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

const QString kAssets = QStringLiteral("hy2://p@203.0.113.1:443#hk1-hy2 vless://u@203.0.113.1:443#hk1-vless "
                                       "hy2://p@203.0.113.2:443#sg1-hy2 trojan://p@203.0.113.3:443#de2-trojan");

QStringList namesOf(const LocationList &locations)
{
    QStringList names;
    for (const auto &l : locations)
        names << l->name;
    return names;
}
QStringList tagsOf(const QList<Endpoint> &endpoints)
{
    QStringList tags;
    for (const auto &e : endpoints)
        tags << e.tag();
    return tags;
}
// Puts every link into a single server object. Grouping is left to the code under test, so links
// to two hosts still give two locations.
Json accountWithLinks(std::initializer_list<const char *> links)
{
    Json server = Json::object();
    server["links"] = Json::array();
    for (const char *link : links)
        server["links"].push_back(link);
    Json config = Json::object();
    config["servers"] = Json::array({server});
    return config;
}

} // namespace

TEST(Catalogue, KnownLocationsAreNamedPreferredAndFirst)
{
    const LocationList locations = parseCatalogueText(QStringLiteral("trojan://p@203.0.113.3:443#de2-trojan ") + kAssets);
    // The de2 link comes first in the text and again at its end, yet gives one location, placed
    // behind the known ones.
    ASSERT_EQ(namesOf(locations), (QStringList{"Hong Kong", "Singapore", "de2"}));
    EXPECT_EQ(locations[0]->countryCode, "HK");
    EXPECT_TRUE(locations[0]->preferred);
    EXPECT_TRUE(locations[1]->preferred);
    EXPECT_EQ(locations[2]->countryCode, "DE");
    EXPECT_FALSE(locations[2]->preferred);
    // Keys match exactly.
    const LocationList upper = parseCatalogueText(QStringLiteral("hy2://p@203.0.113.9:443#HK1-hy2 hy2://p@203.0.113.8:443#jp1-x"));
    // HK1 is not the known key hk1, so it keeps its own name and falls behind Japan although it
    // was written first.
    EXPECT_EQ(namesOf(upper), (QStringList{"Japan", "HK1"}));
    // A known name alone does not make a location preferred: Japan is named but not marked.
    EXPECT_FALSE(upper[0]->preferred);
}

TEST(Catalogue, AccountServersComeInFrontOfTheBuiltInOnesTheyDoNotReplace)
{
    const LocationList catalogue = parseCatalogueText(kAssets);
    const LocationList account = accountLocationsFrom(
        accountWithLinks({"hy2://p@198.51.100.1:443#jp1-hy2", "vless://u@198.51.100.2:443#xx-vless"}), catalogue);
    // The preferred built-in locations stay in front, the account's two follow in their own order,
    // and de2, built in but not preferred, comes last.
    EXPECT_EQ(namesOf(account), (QStringList{"Hong Kong", "Singapore", "Japan", "xx", "de2"}));
    EXPECT_EQ(account[0], catalogue[0]) << "built-in locations are shared, so their latency survives";

    // The account's own Hong Kong replaces the built-in one.
    const LocationList replaced = accountLocationsFrom(accountWithLinks({"hy2://p@198.51.100.5:443#hk1-hy2"}), catalogue);
    EXPECT_EQ(namesOf(replaced), (QStringList{"Hong Kong", "Singapore", "de2"}));
    // The two Hong Kong servers have different addresses, so the replacement cannot be matching by
    // address; the id shows which one was kept.
    EXPECT_EQ(replaced[0]->id, "198.51.100.5");

    // Missing or null "servers" and "links" mean that the account adds nothing, and the catalogue
    // comes back as it was.
    for (const char *config : {"{}", R"({"servers":null})", R"({"servers":[{"links":null},{}]})", R"({"other":1})"})
        EXPECT_EQ(namesOf(accountLocationsFrom(Json::parse(config), catalogue)), namesOf(catalogue)) << config;
}

TEST(Catalogue, MalformedAccountServersFailAsAWhole)
{
    const LocationList catalogue = parseCatalogueText(kAssets);
    // The last configuration has a usable link before the number 5; even so nothing of it is taken
    // over, because the call throws.
    for (const char *config : {R"({"servers":{}})", R"({"servers":[1]})", R"({"servers":[{"links":"hy2://p@h:1"}]})",
                               R"({"servers":[{"links":["hy2://p@h.example.org:1",5]}]})"})
        EXPECT_THROW(accountLocationsFrom(Json::parse(config), catalogue), Failure) << config;
}

TEST(Catalogue, ImportedLocationsOnKnownServersAreHiddenAndOthersCopiedFresh)
{
    const LocationList account = parseCatalogueText(kAssets);
    // Imports are parsed without the known names: "hk1-own" stays "hk1".
    const LocationList imported = parseServerText(QStringLiteral("hy2://x@203.0.113.1:443#mine hy2://x@192.0.2.9:443#hk1-own"));
    // Set on the import only so that the merged location can be seen to lack it.
    imported[1]->latency = Latency::answered(42);
    const LocationList merged = mergedLocations(account, imported);
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0], account[0]);
    EXPECT_NE(merged[3], imported[1]);
    EXPECT_FALSE(merged[3]->latency.has_value());
    EXPECT_FALSE(merged[3]->preferred);
    EXPECT_EQ(merged[3]->name, "hk1");
    EXPECT_EQ(merged[3]->countryCode, "HK");
}

TEST(Catalogue, CandidatesAreTheSelectionElseThePreferredElseAll)
{
    const LocationList catalogue = parseCatalogueText(kAssets);
    // The selection points into the list itself and wins even though de2 is not preferred.
    EXPECT_EQ(namesOf(candidateLocations(catalogue, catalogue[2].get())), QStringList{"de2"});
    EXPECT_EQ(namesOf(candidateLocations(catalogue, nullptr)), (QStringList{"Hong Kong", "Singapore"}));
    // Neither a nor b is a known name, so nothing is preferred and the fallback to the whole list
    // applies.
    const LocationList onlyImported = mergedLocations({}, parseCatalogueText(QStringLiteral("hy2://p@192.0.2.1:1#a hy2://p@192.0.2.2:1#b")));
    EXPECT_EQ(namesOf(candidateLocations(onlyImported, nullptr)), (QStringList{"a", "b"}));
}

TEST(Catalogue, EndpointsFollowTheProtocolChoice)
{
    const LocationList locations = parseCatalogueText(kAssets + QStringLiteral(
        " vless://u@192.0.2.5:443#us1-vless trojan://p@192.0.2.5:443#us1-trojan"));
    struct Case {
        QMap<QString, QString> choice;
        QStringList tags;
        QStringList firsts; // each location's first endpoint (the one its latency is timed on), "" for none
    };
    // Without a choice, a server that has Hysteria2 contributes only that, and one that lacks it
    // contributes all it has: hk1 gives hk1-hy2, us1 gives both us1-vless and us1-trojan. A chosen
    // protocol gives only its own endpoints. us1 has neither hysteria2 nor tuic, so the last two
    // cases drop it from the connection and leave its first endpoint empty.
    const Case cases[] = {
        {{}, {"hk1-hy2", "sg1-hy2", "us1-vless", "us1-trojan", "de2-trojan"}, {"hk1-hy2", "sg1-hy2", "us1-vless", "de2-trojan"}},
        {{{"203.0.113.1", "vless"}},
         {"hk1-vless", "sg1-hy2", "us1-vless", "us1-trojan", "de2-trojan"},
         {"hk1-vless", "sg1-hy2", "us1-vless", "de2-trojan"}},
        {{{"192.0.2.5", "hysteria2"}, {"203.0.113.3", "trojan"}}, {"hk1-hy2", "sg1-hy2", "de2-trojan"}, {"hk1-hy2", "sg1-hy2", "", "de2-trojan"}},
        {{{"192.0.2.5", "tuic"}}, {"hk1-hy2", "sg1-hy2", "de2-trojan"}, {"hk1-hy2", "sg1-hy2", "", "de2-trojan"}},
    };
    ASSERT_EQ(locations.size(), 4);
    for (const Case &c : cases) {
        EXPECT_EQ(tagsOf(endpointsForConnection(locations, c.choice)), c.tags);
        QStringList firsts;
        for (const LocationPtr &location : locations) {
            const std::optional<Endpoint> first = firstEndpointForConnection(*location, c.choice);
            firsts << (first ? first->tag() : QString());
        }
        EXPECT_EQ(firsts, c.firsts);
    }
}

// What a connection could move to: the candidates' other endpoints, Hysteria2 before VLESS
// before Trojan before the rest, each protocol in location order; tags unique across both lists.
TEST(Catalogue, AlternativesAreTheCandidatesOtherEndpointsByProtocol)
{
    const LocationList locations = parseCatalogueText(QStringLiteral(
        "hy2://p@192.0.2.1:443#x trojan://p@192.0.2.1:443#a-trojan vless://u@192.0.2.1:443#a-vless "
        "tuic://2dd2f3c9-0000-4000-8000-000000000001:pw@192.0.2.1:443?alpn=h3#a-tuic "
        "vless://u@192.0.2.2:443#x trojan://p@192.0.2.2:443#b-trojan"));
    ASSERT_EQ(locations.size(), 2);
    struct Case {
        const char *name;
        QMap<QString, QString> choice;
        QStringList endpoints, alternatives;
        bool automatic;
    };
    const Case cases[] = {
        {"auto everywhere", {},
         {"x", "x-2", "b-trojan"}, {"a-vless", "a-trojan", "a-tuic"}, true},
        {"one fixed choice", {{"192.0.2.2", "trojan"}},
         {"x", "b-trojan"}, {"a-vless", "x-2", "a-trojan", "a-tuic"}, false},
        {"fixed to VLESS", {{"192.0.2.1", "vless"}, {"192.0.2.2", "vless"}},
         {"a-vless", "x-2"}, {"x", "a-trojan", "b-trojan", "a-tuic"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionEndpoints found = connectionEndpoints(locations, c.choice);
        EXPECT_EQ(tagsOf(found.endpoints), c.endpoints);
        EXPECT_EQ(tagsOf(found.alternatives), c.alternatives);
        EXPECT_EQ(found.automatic, c.automatic);
    }
}
