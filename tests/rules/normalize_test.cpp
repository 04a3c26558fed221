/*
 * Checks how text typed for a rule becomes either a stored value or an error message, and that the
 * built-in presets already hold values in stored form. Most checks are rows of a table: a row
 * carries the type, the typed text and one of the two outcomes, and expectOutcome runs it through
 * normalizeRuleValue. Length limits have tests of their own, because their inputs are built at run
 * time. The tests share only constants, so they can run in any order.
 */
#include "rules/normalize.h"
#include "rules/presets.h"

#include <gtest/gtest.h>

#include <ostream>

// It stands in the global namespace, where QString lives, so that gtest finds it by
// argument-dependent lookup. Without it gtest would treat a QString as a container and print a
// failed comparison character by character.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace velmora;

namespace {

// These texts are compared word for word with the error of the result, so a change to the wording
// in the normaliser has to be made here as well.
const char *const domainError = "Enter a domain like example.com";
const char *const keywordError = "Use 2–63 letters, digits, dots or dashes";
const char *const packageError = "Enter a package like com.tencent.mm";
const char *const ipError = "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8";
const char *const ipv4Error = "Invalid IPv4 address";
const char *const ipv6Error = "Invalid IPv6 prefix";

// What the user typed and either the stored value or the error shown.
struct Case {
    // The name becomes part of the gtest test name, so it may hold only ASCII letters, digits and
    // underscores and must be unique within its suite instance.
    const char *name;
    RuleType type;
    const char *typed;
    const char *value; // null when refused
    const char *error; // null when accepted
};

// Gtest would otherwise show the struct as raw bytes. The quotes make blank input and surrounding
// spaces visible.
void PrintTo(const Case &c, std::ostream *os) { *os << '"' << c.typed << '"'; }

// A non-null value chooses the accepting branch, and error is then not looked at. With a null
// value the error must be set, because it is what the result is compared with. On a mismatch the
// message shows the error given or the value wrongly accepted.
void expectOutcome(RuleType type, const QString &typed, const char *value, const char *error)
{
    const NormalizedValue result = normalizeRuleValue(type, typed);
    if (value) {
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.value, QString::fromUtf8(value));
    } else {
        EXPECT_FALSE(result.ok()) << "accepted as " << result.value.toStdString();
        EXPECT_EQ(result.error, QString::fromUtf8(error));
    }
}

class Normalize : public ::testing::TestWithParam<Case> {};

TEST_P(Normalize, AcceptsOrExplains)
{
    const Case &c = GetParam();
    // The typed text is decoded as UTF-8 because some rows hold Chinese characters, full-width
    // digits or Arabic digits.
    expectOutcome(c.type, QString::fromUtf8(c.typed), c.value, c.error);
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }

// Both domain types read a domain the same way.
std::vector<Case> domainCases()
{
    // The empty braces only fill the type member; the loop below sets the real type. An accepted
    // row may lose its scheme, its path, one leading "*." or dot and one trailing dot, and is
    // lower-cased. A second wildcard or dot is not removed, so "*.*.example.com" and
    // "example.com.." are refused.
    const Case shapes[] = {
        {"UrlLowerCasedAndCut", {}, "HTTPS://WWW.Example.COM/path?q", "www.example.com", nullptr},
        {"HttpScheme", {}, "http://example.com", "example.com", nullptr},
        {"WildcardAndTrailingDot", {}, "*.example.org.", "example.org", nullptr},
        {"LeadingDotAndSpaces", {}, "  .example.org\n", "example.org", nullptr},
        {"TrailingSlash", {}, "example.com/", "example.com", nullptr},
        {"Punycode", {}, "xn--fiqs8s.cn", "xn--fiqs8s.cn", nullptr},
        {"DigitsAndInnerDash", {}, "a-1.b2.io", "a-1.b2.io", nullptr},
        {"OnlyPath", {}, "/example.com", nullptr, domainError},
        {"SingleLabel", {}, "localhost", nullptr, domainError},
        {"Port", {}, "example.com:8080", nullptr, domainError},
        {"OtherScheme", {}, "ftp://example.com", nullptr, domainError},
        {"UserInfo", {}, "user@example.com", nullptr, domainError},
        {"Underscore", {}, "my_host.example.com", nullptr, domainError},
        {"LabelStartsWithDash", {}, "-example.com", nullptr, domainError},
        {"LabelEndsWithDash", {}, "example-.com", nullptr, domainError},
        {"TwoWildcards", {}, "*.*.example.com", nullptr, domainError},
        {"TwoLeadingDots", {}, "..example.com", nullptr, domainError},
        {"TwoTrailingDots", {}, "example.com..", nullptr, domainError},
        {"EmptyLabel", {}, "example..com", nullptr, domainError},
        {"InnerSpace", {}, "exam ple.com", nullptr, domainError},
        {"NonAscii", {}, "例子.com", nullptr, domainError},
        {"SchemeOnly", {}, "https://", nullptr, domainError},
        {"Blank", {}, "   ", nullptr, domainError},
    };
    std::vector<Case> cases;
    for (const RuleType type : {RuleType::DomainSuffix, RuleType::Domain})
        for (Case c : shapes) {
            // The loop variable is a copy, so the table stays unchanged for the second type. Its
            // 23 shapes give 46 cases.
            c.type = type;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Domain, Normalize, ::testing::ValuesIn(domainCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // Each shape occurs once for each type, and gtest does not accept two
                             // tests of one name in an instance. The prefix tells them apart: Port
                             // becomes ExactPort and SuffixPort.
                             return std::string(info.param.type == RuleType::Domain ? "Exact" : "Suffix")
                                 + info.param.name;
                         });

// A keyword is a fragment and not a name, so ".-" is accepted without a letter or digit, whereas a
// domain needs proper labels. Only ASCII counts: the full-width digits are refused although
// Unicode classes them as digits. The upper length limit is checked in
// KeywordsAndPackagesAreBounded.
INSTANTIATE_TEST_SUITE_P(
    Keyword, Normalize,
    ::testing::Values(Case{"LowerCased", RuleType::DomainKeyword, "Open-AI", "open-ai", nullptr},
                      Case{"Trimmed", RuleType::DomainKeyword, " google ", "google", nullptr},
                      Case{"TwoCharacters", RuleType::DomainKeyword, "ab", "ab", nullptr},
                      Case{"DotsAndDashesOnly", RuleType::DomainKeyword, ".-", ".-", nullptr},
                      Case{"OneCharacter", RuleType::DomainKeyword, "a", nullptr, keywordError},
                      Case{"Empty", RuleType::DomainKeyword, "", nullptr, keywordError},
                      Case{"Space", RuleType::DomainKeyword, "foo bar", nullptr, keywordError},
                      Case{"Underscore", RuleType::DomainKeyword, "foo_bar", nullptr, keywordError},
                      Case{"Slash", RuleType::DomainKeyword, "foo/bar", nullptr, keywordError},
                      Case{"FullWidthDigits", RuleType::DomainKeyword, "１２３", nullptr, keywordError},
                      Case{"NonAscii", RuleType::DomainKeyword, "例子", nullptr, keywordError}),
    caseName);

// Unlike domains and keywords, a package keeps its capitals. It needs at least two segments, and
// each must start with a letter: "com.1app" and "com._app" fail, while digits and underscores
// later in a segment pass, as in "Mail_2". A dash is refused.
INSTANTIATE_TEST_SUITE_P(
    Package, Normalize,
    ::testing::Values(Case{"KeptAsTyped", RuleType::Package, "Com.Mail_2.Reader", "Com.Mail_2.Reader", nullptr},
                      Case{"Trimmed", RuleType::Package, " com.tencent.mm ", "com.tencent.mm", nullptr},
                      Case{"LeadingDigit", RuleType::Package, "1com.app", nullptr, packageError},
                      Case{"SegmentLeadingDigit", RuleType::Package, "com.1app", nullptr, packageError},
                      Case{"SegmentLeadingUnderscore", RuleType::Package, "com._app", nullptr, packageError},
                      Case{"OneSegment", RuleType::Package, "com", nullptr, packageError},
                      Case{"TrailingDot", RuleType::Package, "com.app.", nullptr, packageError},
                      Case{"EmptySegment", RuleType::Package, "com..app", nullptr, packageError},
                      Case{"Dash", RuleType::Package, "com.my-app", nullptr, packageError},
                      Case{"Empty", RuleType::Package, "", nullptr, packageError}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Ip, Normalize,
    ::testing::Values(Case{"HostBitsCleared", RuleType::IpCidr, "10.1.2.3/8", "10.0.0.0/8", nullptr},
                      Case{"MaskInsideAByte", RuleType::IpCidr, "172.16.200.9/12", "172.16.0.0/12", nullptr},
                      Case{"Prefix31", RuleType::IpCidr, "192.168.1.255/31", "192.168.1.254/31", nullptr},
                      Case{"BareAddressIsHost", RuleType::IpCidr, "192.168.1.7", "192.168.1.7/32", nullptr},
                      Case{"LeadingZeros", RuleType::IpCidr, "010.0.0.1", "10.0.0.1/32", nullptr},
                      Case{"PrefixLeadingZero", RuleType::IpCidr, "10.1.2.3/08", "10.0.0.0/8", nullptr},
                      Case{"Prefix0", RuleType::IpCidr, "1.2.3.4/0", "0.0.0.0/0", nullptr},
                      Case{"Prefix32", RuleType::IpCidr, "255.255.255.255/32", "255.255.255.255/32", nullptr},
                      Case{"Trimmed", RuleType::IpCidr, " 8.8.8.8 ", "8.8.8.8/32", nullptr},
                      Case{"Prefix33", RuleType::IpCidr, "1.2.3.4/33", nullptr, ipv4Error},
                      Case{"PartOver255", RuleType::IpCidr, "1.2.3.256", nullptr, ipv4Error},
                      Case{"ThreeDigitPrefix", RuleType::IpCidr, "1.2.3.4/100", nullptr, ipError},
                      Case{"ThreeParts", RuleType::IpCidr, "1.2.3", nullptr, ipError},
                      Case{"FiveParts", RuleType::IpCidr, "1.2.3.4.5", nullptr, ipError},
                      Case{"FourDigitPart", RuleType::IpCidr, "1.2.3.0004", nullptr, ipError},
                      Case{"ArabicIndicDigits", RuleType::IpCidr, "١.٢.٣.٤", nullptr, ipError},
                      Case{"Ipv6LowerCasedHost", RuleType::IpCidr, "FE80::1", "fe80::1/128", nullptr},
                      Case{"Ipv6PrefixKept", RuleType::IpCidr, "2001:DB8::/32", "2001:db8::/32", nullptr},
                      Case{"Ipv6Everything", RuleType::IpCidr, "::/0", "::/0", nullptr},
                      Case{"Ipv6Prefix128", RuleType::IpCidr, "::1/128", "::1/128", nullptr},
                      Case{"Ipv6EightGroups", RuleType::IpCidr, "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8/128", nullptr},
                      Case{"Ipv6GapForTheLastGroup", RuleType::IpCidr, "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::/128", nullptr},
                      Case{"Ipv6GroupLeadingZeros", RuleType::IpCidr, "0001::1/64", "0001::1/64", nullptr},
                      Case{"Ipv6PrefixLeadingZero", RuleType::IpCidr, "2001:db8::/032", "2001:db8::/32", nullptr},
                      // Only addresses sing-box reads: it refuses the whole configuration over one.
                      Case{"Ipv6TooFewGroups", RuleType::IpCidr, "1:2", nullptr, ipError},
                      Case{"Ipv6TwoGaps", RuleType::IpCidr, "1::2::3", nullptr, ipError},
                      Case{"Ipv6OnlyColons", RuleType::IpCidr, ":::::", nullptr, ipError},
                      Case{"Ipv6FiveDigitGroup", RuleType::IpCidr, "12345::1", nullptr, ipError},
                      Case{"Ipv6NineGroups", RuleType::IpCidr, "1:2:3:4:5:6:7:8:9", nullptr, ipError},
                      Case{"Ipv6GapAfterEightGroups", RuleType::IpCidr, "1:2:3:4:5:6:7:8::", nullptr, ipError},
                      Case{"Ipv6LoneLeadingColon", RuleType::IpCidr, ":1::", nullptr, ipError},
                      Case{"Ipv6NotAnAddressWithBadPrefix", RuleType::IpCidr, "1::2::3/129", nullptr, ipError},
                      Case{"Ipv6Prefix129", RuleType::IpCidr, "::1/129", nullptr, ipv6Error},
                      Case{"Ipv6FourDigitPrefix", RuleType::IpCidr, "::1/1280", nullptr, ipError},
                      Case{"Ipv6ZoneIndex", RuleType::IpCidr, "fe80::1%eth0", nullptr, ipError},
                      Case{"Ipv6NotHex", RuleType::IpCidr, "fe80::g", nullptr, ipError},
                      Case{"HexWithoutColon", RuleType::IpCidr, "abcd", nullptr, ipError},
                      Case{"Domain", RuleType::IpCidr, "example.com", nullptr, ipError},
                      Case{"Empty", RuleType::IpCidr, "", nullptr, ipError}),
    caseName);

TEST(NormalizeLength, DomainLabelsAndWholeNamesAreBounded)
{
    const QString label63(63, QLatin1Char('a'));
    const QString label61(61, QLatin1Char('b'));
    // Three labels of 63, three dots and one label of 61 make 189 + 3 + 61 = 253, with each label
    // inside its own limit.
    const QString name253 = label63 + '.' + label63 + '.' + label63 + '.' + label61; // 253 characters
    ASSERT_EQ(name253.size(), 253);

    for (const RuleType type : {RuleType::DomainSuffix, RuleType::Domain}) {
        SCOPED_TRACE(ruleTypeJsonName(type).toStdString());
        // The QByteArray behind constData() is a temporary that lives until the end of the full
        // statement, so the pointer holds for the whole call. Storing it in a variable first would
        // leave it dangling.
        expectOutcome(type, label63 + ".com", (label63 + ".com").toUtf8().constData(), nullptr);
        // The extra letter joins the first label and makes it 64 characters long.
        expectOutcome(type, label63 + "a.com", nullptr, domainError);
        expectOutcome(type, name253, name253.toUtf8().constData(), nullptr);
        // The last label grows only to 62 characters, which is still allowed, so nothing but the
        // total of 254 can cause the refusal.
        expectOutcome(type, name253 + 'b', nullptr, domainError);
        // The limit applies to the name left after the scheme, path and dots are removed.
        expectOutcome(type, "https://*." + name253 + "./path", name253.toUtf8().constData(), nullptr);
    }
}

TEST(NormalizeLength, KeywordsAndPackagesAreBounded)
{
    expectOutcome(RuleType::DomainKeyword, QString(63, QLatin1Char('k')), QByteArray(63, 'k').constData(), nullptr);
    expectOutcome(RuleType::DomainKeyword, QString(64, QLatin1Char('k')), nullptr, keywordError);

    // The prefix "com." takes 4 characters and the second segment 124. The refused text below has
    // one more, 129, and is a well-formed package otherwise, so only its length can be the reason.
    const QString package128 = "com." + QString(124, QLatin1Char('p'));
    ASSERT_EQ(package128.size(), 128);
    expectOutcome(RuleType::Package, package128, package128.toUtf8().constData(), nullptr);
    expectOutcome(RuleType::Package, package128 + 'p', nullptr, packageError);
}

TEST(RulePresets, SevenServicesInOrderWithStoredFormValues)
{
    struct Expected {
        const char *label;
        RuleAction action;
        qsizetype count;
    };
    const Expected expected[] = {
        {"Google", RuleAction::Proxy, 4},        {"YouTube", RuleAction::Proxy, 4}, {"ChatGPT", RuleAction::Proxy, 4},
        {"Netflix", RuleAction::Proxy, 4},       {"Chinese banks", RuleAction::Direct, 6},
        {"Alipay", RuleAction::Direct, 3},       {"WeChat", RuleAction::Direct, 4},
    };
    const QList<RulePreset> &presets = rulePresets();
    // This has to stop the test on a mismatch, because the loop runs over the presets and uses the
    // same index in the expected table.
    ASSERT_EQ(presets.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const RulePreset &preset = presets[i];
        SCOPED_TRACE(preset.label.toStdString());
        EXPECT_EQ(preset.label, expected[i].label);
        EXPECT_EQ(preset.action, expected[i].action);
        EXPECT_EQ(preset.values.size(), expected[i].count);
        for (const QString &value : preset.values) {
            // Normalising a preset value must give back the same text. "Google.com" would be
            // accepted but come out as "google.com", and the second check would then fail. A
            // preset therefore holds exactly what a user typing the same domain would get.
            const NormalizedValue normalized = normalizeRuleValue(RuleType::DomainSuffix, value);
            EXPECT_TRUE(normalized.ok()) << value.toStdString();
            EXPECT_EQ(normalized.value, value);
        }
    }
    // The loop checks only how many values a preset has, so the first and the last preset are also
    // compared in full, order included.
    EXPECT_EQ(presets[0].values, (QStringList{"google.com", "googleapis.com", "gstatic.com", "gmail.com"}));
    EXPECT_EQ(presets[6].values, (QStringList{"wechat.com", "weixin.qq.com", "qq.com", "tenpay.com"}));
}

} // namespace
