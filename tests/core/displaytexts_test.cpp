/*
 * Pins the short texts and colours shown for a connection, a server, a latency and a protocol
 * choice. The functions under test take what they need as arguments, the current time included, so
 * the tests build plain values and compare what comes back, with no clock or event loop involved.
 * Locations come from one helper that makes an endpoint per protocol type, and the tables hold
 * values on both sides of a boundary.
 */
#include "core/displaytexts.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds a location with one endpoint per entry of types, in the given order and with duplicates
// kept. Name "Japan" and type "hysteria2" give the tag "Japan-hysteria2", used both for the
// endpoint and inside its outbound, while the id doubles as the server.
Location locationWith(const QString &id, const QString &name, const QString &country, const QStringList &types)
{
    QList<Endpoint> endpoints;
    for (const QString &type : types) {
        Json outbound = Json::object();
        outbound["type"] = type.toStdString();
        outbound["tag"] = (name + QLatin1Char('-') + type).toStdString();
        outbound["server"] = id.toStdString();
        endpoints.append(Endpoint(name + QLatin1Char('-') + type, outbound));
    }
    return Location(id, name, country, endpoints, false);
}

} // namespace

TEST(DisplayTexts, ElapsedTimeHasTwoDigitsEachAndGrowsPastOneHundredHours)
{
    // 3725 is 3600 + 2 * 60 + 5, so 01:02:05. 359999 is the last value with two hour digits; one
    // second more widens the hours instead of wrapping them. A negative span is held at zero.
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},     {187, "00:03:07"},     {3725, "01:02:05"},       {359999, "99:59:59"},
        {360000, "100:00:00"}, {3600000, "1000:00:00"}, {-5, "00:00:00"}, // a clock set back
    };
    for (const auto &c : cases)
        EXPECT_EQ(elapsedText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(DisplayTexts, SubLineIsTheTimeWhileConnectedElseTheSelection)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    const Location japan = locationWith(QStringLiteral("jp.example"), QStringLiteral("Japan"), QStringLiteral("JP"), {QStringLiteral("hysteria2")});
    EXPECT_EQ(statusSubLine(VpnStatus::Connected, now.addSecs(-3725), now, &japan), QStringLiteral("01:02:05"));
    EXPECT_EQ(statusSubLine(VpnStatus::Disconnected, std::nullopt, now, &japan), QStringLiteral("🇯🇵 Japan"));
    EXPECT_EQ(statusSubLine(VpnStatus::Connecting, std::nullopt, now, nullptr), QStringLiteral("⚡ Smart Location"));
    // A start time alone does not bring up the timer: with the status Error the 10 seconds are
    // ignored and the selection shows.
    EXPECT_EQ(statusSubLine(VpnStatus::Error, now.addSecs(-10), now, nullptr), QStringLiteral("⚡ Smart Location"));
}

TEST(DisplayTexts, ServerCardNamesTheProtocolInForce)
{
    const Location japan = locationWith(QStringLiteral("jp.example"), QStringLiteral("Japan"), QStringLiteral("JP"),
                                        {QStringLiteral("hysteria2"), QStringLiteral("vless")});
    // The maps go from location id to chosen protocol key: no choice, one that japan offers, one
    // that japan has no endpoint for, and one made for another location.
    const QMap<QString, QString> none;
    const QMap<QString, QString> vless{{QStringLiteral("jp.example"), QStringLiteral("vless")}};
    const QMap<QString, QString> unknown{{QStringLiteral("jp.example"), QStringLiteral("tuic")}};
    const QMap<QString, QString> other{{QStringLiteral("sg.example"), QStringLiteral("trojan")}};

    EXPECT_EQ(serverCardSubLine(false, nullptr, none), QStringLiteral("No servers yet — tap import"));
    // Having no servers outranks the rest: a given location and its stored choice change nothing.
    EXPECT_EQ(serverCardSubLine(false, &japan, vless), QStringLiteral("No servers yet — tap import"));
    EXPECT_EQ(serverCardSubLine(true, nullptr, vless), QStringLiteral("Protocol: per location · tap to change"));
    EXPECT_EQ(serverCardSubLine(true, &japan, none), QStringLiteral("Protocol: Auto · Hy2 · tap to change"));
    // A choice stored for sg.example must not reach jp.example, so this reads the same as no
    // choice.
    EXPECT_EQ(serverCardSubLine(true, &japan, other), QStringLiteral("Protocol: Auto · Hy2 · tap to change"));
    EXPECT_EQ(serverCardSubLine(true, &japan, vless), QStringLiteral("Protocol: VLESS · tap to change"));
    // A stored key without a label gives plain "Auto", whereas no stored key gives the label of
    // the auto entry, "Auto · Hy2".
    EXPECT_EQ(serverCardSubLine(true, &japan, unknown), QStringLiteral("Protocol: Auto · tap to change"));
    EXPECT_EQ(serverBadge(&japan), QStringLiteral("🇯🇵"));
    EXPECT_EQ(serverBadge(nullptr), QStringLiteral("⚡"));
}

TEST(DisplayTexts, LatencyTextAndColour)
{
    using Outcome = Latency::Outcome;
    // 149 and 150 sit on either side of the step from Success to Warning. A slow answer, even 2500
    // ms, stays a Warning; the Failure tone is left to failed outcomes.
    const struct {
        std::optional<Latency> latency;
        const char *text;
        Tone tone;
    } cases[] = {
        {std::nullopt, "", Tone::Secondary}, // not measured yet: the spinner
        {Latency::answered(0), "0 ms", Tone::Success},
        {Latency::answered(149), "149 ms", Tone::Success},
        {Latency::answered(150), "150 ms", Tone::Warning},
        {Latency::answered(2500), "2500 ms", Tone::Warning},
        {Latency::failed(Outcome::Refused), "refused", Tone::Failure},
        {Latency::failed(Outcome::TimedOut), "timeout", Tone::Failure},
        {Latency::failed(Outcome::Unreachable), "unreachable", Tone::Failure},
        // Silence from a server that ignores strangers says nothing against it.
        {Latency::failed(Outcome::NoAnswer), "no answer", Tone::Secondary},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(latencyText(c.latency), QString::fromUtf8(c.text));
        EXPECT_EQ(latencyTone(c.latency), c.tone) << c.text;
    }
}

TEST(DisplayTexts, ProtocolSheetOffersOnlyWhatTheLocationHas)
{
    // Types go in by endpoint order, keys come out in the order of the sheet: trojan, vless,
    // hysteria2 becomes auto, vless, hysteria2, trojan. A type the sheet does not know, such as
    // shadowsocks, adds no key, but auto is still offered.
    const struct {
        QStringList types;
        QStringList keys;
    } cases[] = {
        {{QStringLiteral("hysteria2"), QStringLiteral("trojan")}, {QStringLiteral("auto"), QStringLiteral("hysteria2"), QStringLiteral("trojan")}},
        {{QStringLiteral("trojan"), QStringLiteral("vless"), QStringLiteral("hysteria2")},
         {QStringLiteral("auto"), QStringLiteral("vless"), QStringLiteral("hysteria2"), QStringLiteral("trojan")}},
        {{QStringLiteral("shadowsocks")}, {QStringLiteral("auto")}},
    };
    for (const auto &c : cases) {
        const Location location = locationWith(QStringLiteral("h.example"), QStringLiteral("H"), {}, c.types);
        EXPECT_EQ(availableProtocolKeys(location), c.keys) << c.types.join(u',').toStdString();
    }
    // Unlike the keys of the sheet, this line has one item per endpoint, so the second vless is
    // repeated and not merged.
    const Location mixed = locationWith(QStringLiteral("h.example"), QStringLiteral("H"), {},
                                        {QStringLiteral("hysteria2"), QStringLiteral("vless"), QStringLiteral("vless")});
    EXPECT_EQ(endpointTypesLine(mixed), QStringLiteral("hysteria2 · vless · vless"));
}
