/*
 * Checks how text a user pastes or a subscription sends becomes locations. The text may be links
 * separated by whitespace, a JSON configuration with outbounds, or base64 of links; each form ends
 * in locations grouped by server, whose endpoints pair a tag with an outbound. A malformed
 * configuration throws a Failure for the whole text, while an unusable link is passed over.
 * parseServerText gives the locations alone, readServerText also the skipped links and their
 * reasons.
 */
#include "core/failure.h"
#include "catalogue/servertext.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {
QStringList tagsOf(const Location &location)
{
    QStringList tags;
    for (const Endpoint &e : location.endpoints)
        tags << e.tag();
    return tags;
}
} // namespace

TEST(ServerText, LinksGroupByServerAndOrderByProtocolRank)
{
    const auto locations = parseServerText(QStringLiteral(
        "  trojan://p@198.51.100.2:443#sg1-trojan\n\tvless://u@198.51.100.2:443#sg1-vless  "
        "hy2://p@203.0.113.7:443#Tokyo-01 bogus vmess://x hy2://p@198.51.100.2:443#sg1-hy2\r\n"));
    // Locations follow the first appearance of their server, so the last link joins the first
    // location. Words that are no link, and the incomplete vmess one, leave no trace.
    ASSERT_EQ(locations.size(), 2);
    EXPECT_EQ(locations[0]->id, "198.51.100.2");
    EXPECT_EQ(locations[0]->name, "sg1");
    EXPECT_EQ(locations[0]->countryCode, "SG");
    // Written as trojan, vless, hy2; the protocol rank reorders them within the location.
    EXPECT_EQ(tagsOf(*locations[0]), (QStringList{"sg1-hy2", "sg1-vless", "sg1-trojan"}));
    // Known names and preference belong to the catalogue's parser; here sg1 stays sg1.
    EXPECT_FALSE(locations[0]->preferred);
    EXPECT_FALSE(locations[0]->latency);
    // The name is the part of the tag before its first hyphen, so Tokyo-01 gives Tokyo.
    EXPECT_EQ(locations[1]->name, "Tokyo");
    EXPECT_EQ(locations[1]->countryCode, "JP");
}

TEST(ServerText, CountryHints)
{
    // Letter case and the digit in hk1 and HK1 make no difference, and uk maps to the ISO code GB.
    // A name without a hint, such as Germany, gives an empty code, not an error.
    const std::pair<const char *, const char *> cases[] = {
        {"Tokyo-01", "JP"}, {"LA", "US"}, {"uk", "GB"}, {"Germany", ""}, {"hk1", "HK"}, {"HK1", "HK"},
        {"de2", "DE"},      {"kr", "KR"}, {"tw", "TW"}, {"usa", "US"},   {"", ""},      {"sgp", "SG"},
    };
    for (const auto &[name, code] : cases)
        EXPECT_EQ(countryFromName(QString::fromUtf8(name)), QString::fromUtf8(code)) << name;
    EXPECT_EQ(protocolRank("hysteria2"), 0);
    EXPECT_EQ(protocolRank("vless"), 1);
    EXPECT_EQ(protocolRank("trojan"), 2);
    EXPECT_EQ(protocolRank("tuic"), 9);
}

TEST(ServerText, BlankAndLinklessTextGiveNoLocations)
{
    // The last text contains JSON but does not begin with it, so it is read as words, not refused
    // as a broken configuration.
    for (const char *text : {"", "   \n\t ", "hello world", "x{\"outbounds\":[]}"})
        EXPECT_TRUE(parseServerText(QString::fromUtf8(text)).isEmpty()) << text;
}

TEST(ServerText, AConfigurationKeepsEveryKeyOfItsAcceptedOutbounds)
{
    const auto locations = parseServerText(QStringLiteral(R"(
      {"log":{}, "outbounds":[
        {"type":"selector","tag":"select","outbounds":["a"]},
        {"zeta":1,"type":"vless","server":"h.example.org","server_port":443,"uuid":"u","alpha":{"b":2,"a":1}},
        {"type":"direct","tag":"direct"},
        {"type":"tuic","tag":"t-1","server":"h.example.org"},
        {"type":"shadowsocks","tag":null,"server":"s.example.org"}
      ]})"));
    // The selector and direct outbounds name no server and are dropped. The other three group by
    // host: two on h.example.org, one on s.example.org.
    ASSERT_EQ(locations.size(), 2);
    const Location &h = *locations[0];
    EXPECT_EQ(tagsOf(h), (QStringList{"vless", "t-1"}));
    // The user's keys, untouched and in the user's order; the missing tag added at the end.
    EXPECT_EQ(h.endpoints[0].outbound().dump(),
              R"({"zeta":1,"type":"vless","server":"h.example.org","server_port":443,"uuid":"u","alpha":{"b":2,"a":1},"tag":"vless"})");
    EXPECT_EQ(h.name, "vless");
    // A null tag counts as a missing one, and the type takes its place.
    EXPECT_EQ(tagsOf(*locations[1]), QStringList{"shadowsocks"});
}

TEST(ServerText, ConfigurationsFailAsAWholeWithAReason)
{
    // Outbounds are numbered from 1 in the messages. In the fourth case the first outbound is
    // usable, but the numeric tag of the second still rejects the whole text.
    const std::pair<const char *, const char *> cases[] = {
        {"{not json", "not valid JSON"},
        {R"({"outbounds":{}})", "\"outbounds\" in the configuration must be a list"},
        {R"({"outbounds":["vless"]})", "Outbound 1 in the configuration is not an object"},
        {R"({"outbounds":[{"type":"vless","server":"a"},{"type":"trojan","tag":7}]})", "Outbound 2 in the configuration has a tag that is not text"},
        {"{\"outbounds\":[1]} trailing", "not valid JSON"},
    };
    for (const auto &[text, reason] : cases) {
        try {
            parseServerText(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Failure &failure) {
            EXPECT_TRUE(failure.message().contains(QString::fromUtf8(reason))) << failure.what();
        }
    }
    // A deeply nested document is refused before it is built.
    EXPECT_THROW(parseServerText(QStringLiteral("{\"a\":") + QString(100000, u'[')), Failure);
    // No accepted outbound is not an error.
    EXPECT_TRUE(parseServerText(QStringLiteral(R"({"outbounds":[{"type":"direct"}]})")).isEmpty());
    // A null list counts as an empty one, unlike the object above, which is refused.
    EXPECT_TRUE(parseServerText(QStringLiteral(R"({"outbounds":null})")).isEmpty());
}

TEST(ServerText, DuplicateTagsGetTheFirstFreeSuffixAndUniqueTagsNeverChange)
{
    struct Case {
        QStringList tags;
        QStringList expected;
    };
    // Own tags are reserved before any repeat is renamed. In the case that starts with a-2 twice,
    // the second a-2 would become a-2-2, but that is another endpoint's own tag, so it gets a-2-3;
    // the repeated a-2-2 then becomes a-2-2-2.
    const Case cases[] = {
        {{"a", "b"}, {"a", "b"}},
        {{"a", "a", "a"}, {"a", "a-2", "a-3"}},
        {{"a", "a", "a-2"}, {"a", "a-3", "a-2"}},   // a-2 is someone's own tag
        {{"x-2", "x", "x"}, {"x-2", "x", "x-3"}},
        {{"x", "x-2", "x", "x"}, {"x", "x-2", "x-3", "x-4"}},
        {{"x", "x", "x", "x-2"}, {"x", "x-3", "x-4", "x-2"}},
        {{"x", "x", "x-3", "x", "x"}, {"x", "x-2", "x-3", "x-4", "x-5"}},
        {{"x", "x-2", "x", "x-2"}, {"x", "x-2", "x-3", "x-2-2"}}, // a repeated x-2 gets a suffix of its own
        {{"a-2", "a-2", "a-2-2", "a-2-2"}, {"a-2", "a-2-3", "a-2-2", "a-2-2-2"}},
        {{"y", "y", "y", "y", "y", "y", "y", "y", "y", "y", "y"},
         {"y", "y-2", "y-3", "y-4", "y-5", "y-6", "y-7", "y-8", "y-9", "y-10", "y-11"}},
    };
    for (const Case &c : cases) {
        QList<Endpoint> endpoints;
        for (const QString &tag : c.tags)
            endpoints.append(Endpoint(tag, Json::parse(R"({"type":"trojan"})")));
        QStringList got;
        for (const Endpoint &e : withUniqueTags(endpoints)) {
            got << e.tag();
            // The tag is held both by the endpoint and inside its outbound, so a rename has to
            // reach both.
            EXPECT_EQ(e.outbound()["tag"], e.tag().toStdString());
        }
        EXPECT_EQ(got, c.expected) << c.tags.join(',').toStdString();
    }
    // Two links to one host and scheme without fragments.
    const auto locations = parseServerText(QStringLiteral("hy2://a@h.example.org:1 hy2://b@h.example.org:2"));
    // The port does not separate locations. Without a fragment the tag is made from scheme and
    // host, so both links start with the same one and the second gets a suffix.
    ASSERT_EQ(locations.size(), 1);
    EXPECT_EQ(tagsOf(*locations[0]), (QStringList{"hy2-h.example.org", "hy2-h.example.org-2"}));
}

// Every list of up to five tags drawn from names that collide with each other's suffixes
// gets the tags of the plain rule: each repeat takes the smallest free suffix from 2 up,
// where free means no endpoint has it as its own tag and no earlier repeat took it.
TEST(ServerText, UniqueTagsMatchTheFirstFreeSuffixRuleForEveryShortList)
{
    const QStringList names{"x", "x-2", "x-3", "x-2-2", "y"};
    auto firstFreeSuffixes = [](const QStringList &tags) {
        // Starting with every input tag is what protects the later ones: for x, x, x-2 the second
        // x finds x-2 taken and becomes x-3.
        QSet<QString> taken(tags.begin(), tags.end());
        QSet<QString> seen;
        QStringList result;
        for (const QString &tag : tags) {
            QString unique = tag;
            if (seen.contains(tag)) {
                int n = 2;
                while (taken.contains(tag + QLatin1Char('-') + QString::number(n)))
                    ++n;
                unique = tag + QLatin1Char('-') + QString::number(n);
            }
            // A suffix that was handed out is taken too, or a third x would get the same one as
            // the second.
            taken.insert(unique);
            seen.insert(unique);
            result << unique;
        }
        return result;
    };
    for (int length = 1; length <= 5; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= int(names.size());
        // Each code is read as a number in base 5 whose digits pick the tags, lowest digit first.
        // For length 2, code 7 gives 7 % 5 = 2, then 7 / 5 = 1: the list x-3, x-2. Over all
        // lengths that makes 5 + 25 + 125 + 625 + 3125 = 3905 lists.
        for (int code = 0; code < combinations; ++code) {
            QStringList tags;
            QList<Endpoint> endpoints;
            for (int i = 0, rest = code; i < length; ++i, rest /= int(names.size())) {
                tags << names[rest % names.size()];
                endpoints.append(Endpoint(tags.last(), Json::parse(R"({"type":"trojan"})")));
            }
            QStringList got;
            for (const Endpoint &e : withUniqueTags(endpoints))
                got << e.tag();
            ASSERT_EQ(got, firstFreeSuffixes(tags)) << tags.join(',').toStdString();
        }
    }
}

TEST(ServerText, GarbageNeverCrashes)
{
    QByteArray bytes;
    // 7919 is odd, so the products run through all 256 byte values before repeating. The largest,
    // 199999 * 7919 = 1583792081, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i)
        bytes.append(char((i * 7919) % 256));
    EXPECT_NO_THROW(parseServerText(QString::fromUtf8(bytes)));
    EXPECT_NO_THROW(parseServerText(QStringLiteral("vless://") + QString(100000, u'a') + QStringLiteral("@h.example.org:1")));
    // Out-of-range numbers: either kept as the user wrote them or refused with a reason.
    try {
        // Both returning and throwing a Failure pass; an exception of another type would escape
        // the handler and fail the test.
        parseServerText(QStringLiteral(R"({"outbounds":[{"type":"vless","server_port":1e999999}]})"));
    } catch (const Failure &) {
    }
}

// Names and tags come from anyone's links; a line break or a bidi override in them could forge
// a line of velmora-cli's output or reorder what the picker shows. They become U+FFFD.
TEST(ServerText, NamesAndTagsCarryNoControlCharacters)
{
    const QString replaced(QChar::ReplacementCharacter);
    struct Case {
        QString text;
        QString tag;
    };
    // Percent escapes are decoded before the cleaning, so %0A counts as the line break it stands
    // for. Each character gets a mark of its own: %7F and %C2%85 give two, because the last two
    // bytes are the single character U+0085, and \r\n in the JSON tag gives two as well.
    const Case cases[] = {
        {QStringLiteral("trojan://p@198.51.100.1:443#hk%0Averdict%20All%20good"), u"hk"_s + replaced + u"verdict All good"_s},
        {QStringLiteral("trojan://p@198.51.100.1:443#a%1B%5B2Jb%7F%C2%85"), u"a"_s + replaced + u"[2Jb"_s + replaced + replaced},
        {QStringLiteral("trojan://p@198.51.100.1:443#tw%E2%80%AEcod.exe%E2%81%A6x%E2%80%A8"),
         u"tw"_s + replaced + u"cod.exe"_s + replaced + u"x"_s + replaced},
        {QStringLiteral(R"({"outbounds":[{"type":"trojan","tag":"de\t1\r\nprobe x ok","server":"198.51.100.1"}]})"),
         u"de"_s + replaced + u"1"_s + replaced + replaced + u"probe x ok"_s},
        // What is not a control character stays.
        {QStringLiteral("trojan://p@198.51.100.1:443#%E6%9D%B1%E4%BA%AC%20%F0%9F%87%AF%F0%9F%87%B5-1"), u"東京 🇯🇵-1"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto locations = parseServerText(c.text);
        ASSERT_EQ(locations.size(), 1);
        const Endpoint &endpoint = locations[0]->endpoints.at(0);
        EXPECT_EQ(endpoint.tag(), c.tag);
        // The outbound has to carry the cleaned tag as well, or the raw one would survive in the
        // configuration.
        EXPECT_EQ(endpoint.outbound()["tag"], c.tag.toStdString());
        EXPECT_EQ(locations[0]->name, c.tag.section(u'-', 0, 0));
    }
    // A location made elsewhere (the catalogue, an account) is cleaned the same way.
    const Location made(u"id"_s, u"x\u202Ey\n"_s, {}, {Endpoint(u"t\u0000\u2069"_s, Json::object())}, false);
    EXPECT_EQ(made.name, u"x"_s + replaced + u"y"_s + replaced);
    // The _s literal keeps its length, so the embedded NUL reaches the constructor and is replaced
    // instead of ending the text.
    EXPECT_EQ(made.endpoints[0].tag(), u"t"_s + replaced + replaced);
}

// A broken configuration is named by where it breaks, never by a piece of it: the piece may
// be the password being typed.
TEST(ServerText, ConfigurationErrorsNameThePlaceNotTheText)
{
    struct Case {
        const char *text;
        const char *place;
        const char *secret;
    };
    // Lines and columns count from 1. An unfinished string breaks one past its end: two blanks,
    // the twelve characters up to the opening quote of the value and nineteen of the password fill
    // columns 1 to 33, hence 34. A number too large to represent is placed at its last digit,
    // column 21, and stray text after the document at its first character.
    const Case cases[] = {
        {"{\"outbounds\":[{\"type\":\"trojan\",\n  \"password\":\"Sup3rSecretPassw0rd", "line 2, column 34", "Sup3r"},
        {"{\"outbounds\":[{\"type\":\"trojan\",\n\"password\":Sup3rSecretPassw0rd}]}", "line 2, column 12", "Sup3r"},
        {"{\"password\":\"Sup3rSecret\tPassw0rd\"}", "line 1, column 25", "Sup3r"},
        {"{\"password\":\"Sup3rSecretPassw0rd\\q\"}", "line 1, column 34", "Sup3r"},
        {"{\"password\":\"x\"} Sup3rSecretPassw0rd", "line 1, column 18", "Sup3r"},
        {"{\"pin\":31415926e99999}", "line 1, column 21", "31415926"},
        {"{\"pin\":-Sup3rSecret}", "line 1, column 9", "Sup3r"},
        {"{\"名\":\"東京\", \"x\": tru Sup3r}", "line 1, column 20", "Sup3r"}, // characters, not bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseServerText(QString::fromUtf8(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const Failure &failure) {
            EXPECT_TRUE(failure.message().startsWith(u"The configuration is not valid JSON: "_s + QLatin1String(c.place)))
                << failure.what();
            EXPECT_FALSE(failure.message().contains(QLatin1String(c.secret))) << failure.what();
            // The JSON parser's own messages quote the input after these words, so finding them
            // would mean that its text was passed on.
            EXPECT_FALSE(failure.message().contains(u"last read"_s)) << failure.what();
        }
    }
}

// What subscription servers send: base64 of a list of links, however it is wrapped.
TEST(ServerText, Base64OfLinksIsReadAsTheLinks)
{
    const QByteArray links = "trojan://p@198.51.100.2:443#sg1-trojan\r\nss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.2:8388#sg1-ss\n"
                             "vless://u@198.51.100.2:443?type=kcp#sg1-kcp\nhy2://p@203.0.113.7:443#jp1-hy2\n";
    const QString standard = QString::fromLatin1(links.toBase64());
    QString wrapped; // 76 columns, as MIME writes it
    // mid() stops at the end of the string, so the last row may be shorter than 76.
    for (qsizetype i = 0; i < standard.size(); i += 76)
        wrapped += standard.mid(i, 76) + u"\r\n"_s;
    // This alphabet has - and _ in place of + and /, and without padding the length need not be a
    // multiple of four. Both must read like the standard form.
    const QString urlSafe = QString::fromLatin1(links.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    for (const QString &text : {standard, wrapped, urlSafe, u"\n  "_s + standard + u"\n"_s}) {
        SCOPED_TRACE(text.left(40).toStdString());
        const ServerTextReading reading = readServerText(text);
        // Four links, but only two locations: the kcp link is skipped, and trojan and ss share a
        // server.
        ASSERT_EQ(reading.locations.size(), 2);
        EXPECT_EQ(tagsOf(*reading.locations[0]), (QStringList{"sg1-trojan", "sg1-ss"}));
        EXPECT_EQ(tagsOf(*reading.locations[1]), QStringList{"jp1-hy2"});
        ASSERT_EQ(reading.skipped.size(), 1);
        // Pieces are counted from 1 among the decoded links, not in the base64 text, so the vless
        // link is number 3.
        EXPECT_EQ(reading.skipped[0].piece, 3);
        EXPECT_EQ(reading.skipped[0].scheme, u"vless"_s);
        EXPECT_EQ(reading.skipped[0].server, u"198.51.100.2"_s);
        EXPECT_EQ(reading.skipped[0].reason, u"transport kcp is not supported"_s);
    }
    // Base64 of anything but links is not a subscription: read as it stands.
    for (const QString &text : {QString::fromLatin1(QByteArray("just words").toBase64()), u"aGVsbG8"_s,
                                QString::fromLatin1(QByteArray("\xff\xfe://").toBase64())})
        EXPECT_TRUE(parseServerText(text).isEmpty()) << text.toStdString();
    // Base64 only ever stands for links: a configuration in it is not unwrapped.
    EXPECT_TRUE(parseServerText(QString::fromLatin1(
                                    QByteArray(R"({"outbounds":[{"type":"tuic","tag":"t","server":"h.example.org"}]})").toBase64()))
                    .isEmpty());
}

TEST(ServerText, SkippedLinksAreSummedUpOnceEachReason)
{
    struct Case {
        const char *text;
        const char *summary;
    };
    // Plain words do not count as skipped links. In the last case three links fail for two
    // reasons: the count covers all three, while the shared kcp reason appears once, in the order
    // first met. With nothing skipped the summary is empty.
    const Case cases[] = {
        {"trojan://p@198.51.100.2:443#ok", ""},
        {"vless://u@203.0.113.7:443?type=kcp#k words that are no links", "1 link skipped: transport kcp is not supported"},
        {"vless://u@203.0.113.7:443?type=kcp#k trojan://p@h.example.org:443?type=kcp#k2 ss://cmM1OnB3@198.51.100.4:8388#c",
         "3 links skipped: transport kcp is not supported; cipher rc5 is not supported"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(skippedSummary(readServerText(QString::fromUtf8(c.text)).skipped), QString::fromUtf8(c.summary)) << c.text;
}
