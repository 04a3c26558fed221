/*
 * Checks the rule model in its JSON form: the fixed names of types and actions, how one rule is
 * written and read, how a whole list survives a round trip, and how rule ids are drawn. Reading
 * has two levels: ruleFromJson refuses or leniently fills a single entry, while rulesFromJsonText
 * drops bad entries but gives up the whole text when it is not proper JSON or goes beyond the
 * limits on nesting and keys. Reads are given the moment readAt, which stands in for an unreadable
 * time and keeps results independent of the clock. The time tests also fix the local time zone of
 * the process while they run.
 */
#include "rules/rule.h"
#include "rules/ruleid.h"

#include <QSet>

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <vector>

// Declared globally, beside QString itself, so that gtest finds it and shows a failed comparison
// as quoted text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace velmora;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// ISO text ends in "Z" only for a time kept in UTC (an offset of zero shows "+00:00").
bool isUtc(const QDateTime &time) { return time.toString(Qt::ISODate).endsWith(QLatin1Char('Z')); }

// The moment a read uses for rules without a readable time; given with an offset, stored in UTC.
const QDateTime readAt(QDate(2030, 1, 2), QTime(3, 4, 5, 600), Qt::OffsetFromUTC, -5 * 3600);

Json parse(const char *text) { return Json::parse(text); }

// Runs a test with the process in a fixed local time zone, eight hours east of UTC and
// without daylight saving, so reading a time without zone designator is not a no-op.
class FixedLocalZone {
public:
    // Both members read the environment before the body changes it. Moving these reads below
    // qputenv would save the test's own zone.
    FixedLocalZone()
        : m_saved(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        // A POSIX zone gives the hours to add to local time to reach UTC, so the minus sign means
        // east: 09:00 in this zone is 01:00 UTC.
        qputenv("TZ", "XST-8");
        // Changing the variable alone is not enough: tzset makes the C library take up the new
        // value.
        tzset();
    }
    // Being a destructor, this runs on every way out of the test, the early return of a failed
    // ASSERT included, so the tests after it see the zone the process started with.
    ~FixedLocalZone()
    {
        // qgetenv returns an empty array both for a variable that is unset and for one set to
        // nothing. The flag tells them apart, so an unset TZ is removed again and not left behind
        // as an empty one.
        if (m_had)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_had;
};

TEST(RuleTypes, TextsInDeclarationOrderAndExactJsonNames)
{
    struct Case {
        RuleType type;
        const char *label;
        const char *jsonName;
        const char *routeKey;
    };
    // The order of the rows is part of the test, since row i is compared with allRuleTypes[i].
    // Only the package type has a route key that differs from its JSON name, so mixing up the two
    // functions shows in that row alone.
    const Case cases[] = {
        {RuleType::DomainSuffix, "Domain suffix", "domain_suffix", "domain_suffix"},
        {RuleType::Domain, "Exact domain", "domain", "domain"},
        {RuleType::DomainKeyword, "Domain keyword", "domain_keyword", "domain_keyword"},
        {RuleType::IpCidr, "IP / CIDR", "ip_cidr", "ip_cidr"},
        {RuleType::Package, "App package", "package", "package_name"},
    };
    ASSERT_EQ(allRuleTypes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.jsonName);
        EXPECT_EQ(allRuleTypes[i], c.type);
        EXPECT_EQ(ruleTypeLabel(c.type), c.label);
        EXPECT_EQ(ruleTypeJsonName(c.type), c.jsonName);
        EXPECT_EQ(ruleTypeRouteKey(c.type), c.routeKey);
        // The function returns an optional. Comparing it directly with a type also fails when it
        // is empty, so no separate has_value check is needed.
        EXPECT_EQ(ruleTypeFromJsonName(QString::fromLatin1(c.jsonName)), c.type);
    }
    // A route key, a label or another spelling is not a stored type.
    for (const char *name : {"package_name", "Exact domain", "Domain", "DOMAIN_SUFFIX", "domain ", "ip", ""})
        EXPECT_FALSE(ruleTypeFromJsonName(QString::fromLatin1(name)).has_value()) << name;
}

TEST(RuleActions, TextsColoursInDeclarationOrderAndExactNames)
{
    struct Case {
        RuleAction action;
        const char *label;
        const char *name;
        const char *colour;
    };
    const Case cases[] = {
        {RuleAction::Proxy, "Proxy", "proxy", "#FFD400"},
        {RuleAction::Direct, "Direct", "direct", "#3DDC84"},
        {RuleAction::Block, "Block", "block", "#FF5252"},
    };
    ASSERT_EQ(allRuleActions.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allRuleActions[i], c.action);
        EXPECT_EQ(ruleActionLabel(c.action), c.label);
        EXPECT_EQ(ruleActionName(c.action), c.name);
        EXPECT_EQ(ruleActionColour(c.action), c.colour);
        EXPECT_EQ(ruleActionFromName(QString::fromLatin1(c.name)), c.action);
    }
    // Names are matched exactly, with no change of case and no trimming, so the label "Proxy" is
    // not accepted for the name "proxy".
    for (const char *name : {"Proxy", "BLOCK", "reject", "direct ", ""})
        EXPECT_FALSE(ruleActionFromName(QString::fromLatin1(name)).has_value()) << name;
}

TEST(Rule, NewRuleIsEnabledLiveAndStampedNowInUtc)
{
    // The exact stamp cannot be foreseen, so it is enclosed between two readings of the clock
    // taken around the construction.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Rule rule;
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(rule.enabled);
    EXPECT_FALSE(rule.deleted);
    // Comparing two QDateTime values compares the moments only. A stamp kept in local time would
    // pass both bounds below, so its form is checked on its own.
    EXPECT_TRUE(isUtc(rule.updatedAt));
    EXPECT_LE(before, rule.updatedAt);
    EXPECT_LE(rule.updatedAt, after);
}

TEST(RuleJson, WritesKeysInOrderDeletedOnlyWhenSetAndUtcMilliseconds)
{
    // The time is given eight hours east of UTC to show that writing converts it: 09:02:03.004
    // becomes 01:02:03.004Z.
    Rule rule{.id = "r1",
              .type = RuleType::Package,
              .value = "com.tencent.mm",
              .action = RuleAction::Direct,
              .enabled = false,
              .deleted = false,
              .updatedAt = QDateTime(QDate(2024, 3, 5), QTime(9, 2, 3, 4), Qt::OffsetFromUTC, 8 * 3600)};
    // The whole text is compared, which also fixes the order of the keys. A live rule has no
    // "deleted" key at all, and not one that says false.
    EXPECT_EQ(ruleToJson(rule).dump(), R"({"id":"r1","type":"package","value":"com.tencent.mm","action":"direct",)"
                                       R"("enabled":false,"updated_at":"2024-03-05T01:02:03.004Z"})");

    // The key now appears, between "enabled" and "updated_at". The new time has no milliseconds,
    // yet three digits are still written: .000.
    rule.deleted = true;
    rule.enabled = true;
    rule.updatedAt = utc(2024, 3, 5, 1, 2, 3);
    EXPECT_EQ(ruleToJson(rule).dump(), R"({"id":"r1","type":"package","value":"com.tencent.mm","action":"direct",)"
                                       R"("enabled":true,"deleted":true,"updated_at":"2024-03-05T01:02:03.000Z"})");
}

TEST(RuleJson, RejectsEntriesWithoutIdKnownTypeOrKnownAction)
{
    // The id, type and action are the members a rule cannot do without, and here nothing is
    // converted: the number 7 is no id, although a number is accepted as a value. An action
    // written as 0 or as "Proxy" refuses the entry too.
    const char *entries[] = {
        R"([])",
        R"("r1")",
        R"(null)",
        R"({})",
        R"({"type":"domain","action":"proxy"})",
        R"({"id":7,"type":"domain","action":"proxy"})",
        R"({"id":null,"type":"domain","action":"proxy"})",
        R"({"id":"r1","action":"proxy"})",
        R"({"id":"r1","type":"package_name","action":"proxy"})",
        R"({"id":"r1","type":"Domain","action":"proxy"})",
        R"({"id":"r1","type":["domain"],"action":"proxy"})",
        R"({"id":"r1","type":"domain"})",
        R"({"id":"r1","type":"domain","action":"Proxy"})",
        R"({"id":"r1","type":"domain","action":0})",
    };
    for (const char *entry : entries)
        EXPECT_FALSE(ruleFromJson(parse(entry), readAt).has_value()) << entry;
}

// Members added to {"id":"r1","type":"domain","action":"block"} and what the rule reads.
struct FieldCase {
    const char *name;
    // Holds raw JSON that starts with its own comma, or nothing at all, because it is pasted
    // behind the last fixed member.
    const char *members;
    const char *value;
    bool enabled;
    bool deleted;
};

class RuleJsonFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RuleJsonFields, ReadLeniently)
{
    const FieldCase &c = GetParam();
    const std::string text = std::string(R"({"id":"r1","type":"domain","action":"block")") + c.members + "}";
    const auto rule = ruleFromJson(Json::parse(text), readAt);
    ASSERT_TRUE(rule.has_value()) << text;
    EXPECT_EQ(rule->id, "r1");
    EXPECT_EQ(rule->type, RuleType::Domain);
    EXPECT_EQ(rule->action, RuleAction::Block);
    EXPECT_EQ(rule->value, QString::fromUtf8(c.value));
    EXPECT_EQ(rule->enabled, c.enabled);
    EXPECT_EQ(rule->deleted, c.deleted);
}

// Both flags move away from their default only on the matching JSON boolean: nothing but false
// disables a rule, and nothing but true deletes it. The text "false", 0 and null leave a rule
// enabled, and "true" or 1 leave it live. A value is kept as written, spaces and capitals
// included; numbers and booleans become their text, and null becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Entry, RuleJsonFields,
    ::testing::Values(FieldCase{"Nothing", "", "", true, false},
                      FieldCase{"ValueNotNormalised", R"(,"value":" HTTPS://X.com/ ")", " HTTPS://X.com/ ", true,
                                false},
                      FieldCase{"ValueUnicode", R"(,"value":"\u4f8b\u5b50.com")", "例子.com", true, false},
                      FieldCase{"ValueInteger", R"(,"value":42)", "42", true, false},
                      FieldCase{"ValueFloat", R"(,"value":-1.5)", "-1.5", true, false},
                      FieldCase{"ValueBool", R"(,"value":true)", "true", true, false},
                      FieldCase{"ValueNull", R"(,"value":null)", "", true, false},
                      FieldCase{"EnabledFalse", R"(,"enabled":false)", "", false, false},
                      FieldCase{"EnabledTrue", R"(,"enabled":true)", "", true, false},
                      FieldCase{"EnabledFalseText", R"(,"enabled":"false")", "", true, false},
                      FieldCase{"EnabledNo", R"(,"enabled":"no")", "", true, false},
                      FieldCase{"EnabledZero", R"(,"enabled":0)", "", true, false},
                      FieldCase{"EnabledNull", R"(,"enabled":null)", "", true, false},
                      FieldCase{"DeletedTrue", R"(,"deleted":true)", "", true, true},
                      FieldCase{"DeletedTrueText", R"(,"deleted":"true")", "", true, false},
                      FieldCase{"DeletedOne", R"(,"deleted":1)", "", true, false},
                      FieldCase{"DeletedFalse", R"(,"deleted":false)", "", true, false}),
    [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

// An "updated_at" member and the moment it reads as; an invalid expectation means `readAt`.
struct TimeCase {
    const char *name;
    // Raw JSON, so a row for a text time includes the quotes and the rows for null and a number do
    // not.
    const char *member;
    QDateTime expected;
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.member; }

class RuleJsonTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RuleJsonTime, ReadsIso8601AsUtcOrFallsBackToNow)
{
    const TimeCase &c = GetParam();
    // Must exist before the entry is read and last until the end of the test: the rows without a
    // zone designator are read in the local zone, and their expected times count on its eight
    // hours.
    const FixedLocalZone zone;
    const std::string text =
        std::string(R"({"id":"r1","type":"domain","action":"proxy","updated_at":)") + c.member + "}";
    const auto rule = ruleFromJson(Json::parse(text), readAt);
    ASSERT_TRUE(rule.has_value());
    // The default QDateTime in a row is invalid, which makes {} a short way to ask for the
    // fallback. An expected time can therefore never mean that the rule itself holds an invalid
    // one.
    const QDateTime expected = c.expected.isValid() ? c.expected : readAt;
    EXPECT_EQ(rule->updatedAt, expected) << rule->updatedAt.toString(Qt::ISODateWithMs).toStdString();
    // The fallback is passed in with an offset of five hours west, so this also proves that it is
    // converted before it is stored.
    EXPECT_TRUE(isUtc(rule->updatedAt));
}

// Digits beyond the milliseconds are cut and not rounded: .999999999 gives 999 and stays within
// the same second. An offset can change the date: 20:32:03 at -04:30 is 01:02:03 on the next day.
// Without a zone the time is local, so 07:00 becomes 23:00 of the day before. Impossible dates,
// trailing text, a date alone and digits outside ASCII are not repaired but give the fallback.
INSTANTIATE_TEST_SUITE_P(
    Entry, RuleJsonTime,
    ::testing::Values(TimeCase{"Milliseconds", R"("2024-03-05T01:02:03.004Z")", utc(2024, 3, 5, 1, 2, 3, 4)},
                      TimeCase{"Microseconds", R"("2024-03-05T01:02:03.004567Z")", utc(2024, 3, 5, 1, 2, 3, 4)},
                      TimeCase{"Nanoseconds", R"("2024-03-05T01:02:03.999999999Z")", utc(2024, 3, 5, 1, 2, 3, 999)},
                      TimeCase{"Tenths", R"("2024-03-05T01:02:03.5Z")", utc(2024, 3, 5, 1, 2, 3, 500)},
                      TimeCase{"NoFraction", R"("2024-03-05T01:02:03Z")", utc(2024, 3, 5, 1, 2, 3)},
                      TimeCase{"OffsetEast", R"("2024-03-05T09:02:03.004+08:00")", utc(2024, 3, 5, 1, 2, 3, 4)},
                      TimeCase{"OffsetWestAcrossMidnight", R"("2024-03-04T20:32:03-04:30")", utc(2024, 3, 5, 1, 2, 3)},
                      TimeCase{"OffsetWithoutColon", R"("2024-03-05T09:02:03+0800")", utc(2024, 3, 5, 1, 2, 3)},
                      TimeCase{"NoZoneIsLocal", R"("2024-03-05T09:02:03.004")", utc(2024, 3, 5, 1, 2, 3, 4)},
                      TimeCase{"NoZoneAcrossMidnight", R"("2024-03-05T07:00:00")", utc(2024, 3, 4, 23, 0, 0)},
                      TimeCase{"Absent", R"(null)", {}},
                      TimeCase{"Number", R"(1709600523)", {}},
                      TimeCase{"Empty", R"("")", {}},
                      TimeCase{"Words", R"("yesterday")", {}},
                      TimeCase{"DateOnly", R"("2024-03-05")", {}},
                      TimeCase{"NoSuchDay", R"("2024-02-30T00:00:00Z")", {}},
                      TimeCase{"NoSuchHour", R"("2024-03-05T25:00:00Z")", {}},
                      TimeCase{"TrailingText", R"("2024-03-05T01:02:03Z junk")", {}},
                      TimeCase{"ArabicIndicDigits", R"("٢٠٢٤-03-05T01:02:03Z")", {}}),
    [](const ::testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

TEST(RuleJson, RoundTripsEveryTypeActionAndFlag)
{
    QList<Rule> rules;
    // Five types and three actions make 15 rules. The milliseconds come from the list size before
    // each append, 0 to 14, so each rule has a time of its own and swapped rules would be noticed.
    for (const RuleType type : allRuleTypes)
        for (const RuleAction action : allRuleActions)
            rules.append(Rule{.id = newRuleId(),
                              .type = type,
                              .value = QStringLiteral("v-%1-%2").arg(int(type)).arg(int(action)),
                              .action = action,
                              .enabled = action != RuleAction::Direct,
                              .deleted = type == RuleType::IpCidr,
                              .updatedAt = utc(2024, 1, 1, 0, 0, 0, int(rules.size()))});
    // The text of this rule needs escaping in JSON. Its value ends in a line break, so the check
    // for '\n' below also shows that the break is written as an escape and not as itself.
    rules.append(
        Rule{.id = "quote\"back\\slash", .value = "例子.com\n\t", .updatedAt = utc(1999, 12, 31, 23, 59, 59, 999)});

    const QString text = rulesToJsonText(rules);
    EXPECT_FALSE(text.contains('\n')) << "compact";
    EXPECT_EQ(rulesFromJsonText(text, readAt), rules);
    // Writing the rules that were just read must give the same text again, so loading and saving a
    // list without changes does not alter it.
    EXPECT_EQ(rulesToJsonText(rulesFromJsonText(text, readAt)), text);
    EXPECT_EQ(rulesToJsonText({}), "[]");
}

TEST(RuleListText, SkipsEntriesThatAreNotRulesAndKeepsOrder)
{
    const QList<Rule> rules = rulesFromJsonText(QStringLiteral(R"([
        {"id":"b","type":"domain","value":"b.com","action":"proxy"},
        {"id":"x","type":"geosite","value":"cn","action":"direct"},
        42,
        {"id":"a","type":"ip_cidr","value":"10.0.0.0/8","action":"direct","deleted":true},
        [],
        {"id":"y","type":"domain","value":"y.com","action":"reject"}
    ])"),
                                                readAt);
    // Four of the six entries are dropped: an unknown type, a number, an array and an unknown
    // action. This must stop the test on a mismatch because the lines below index the list.
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].id, "b");
    EXPECT_EQ(rules[0].value, "b.com");
    EXPECT_EQ(rules[1].id, "a");
    EXPECT_EQ(rules[1].type, RuleType::IpCidr);
    EXPECT_TRUE(rules[1].deleted);
    // The entry has no "updated_at", so it takes the moment handed to the read.
    EXPECT_EQ(rules[1].updatedAt, readAt);
}

TEST(RuleListText, TextThatIsNotAJsonArrayGivesNoRules)
{
    // In contrast to a bad entry, which costs only itself, an error in the text costs the whole
    // list. The rule in the rows with trailing text or a trailing comma is complete and would be
    // valid alone, but it is not returned. A single object is refused as well, since only an array
    // counts as a list.
    const char *texts[] = {
        "",
        "   ",
        "null",
        R"({"id":"a","type":"domain","value":"a.com","action":"proxy"})",
        R"([{"id":"a","type":"domain","value":"a.com","action":"proxy"})",  // unterminated
        R"([{"id":"a","type":"domain","value":"a.com","action":"proxy"}] x)", // trailing text
        R"([{"id":"a","type":"domain","value":"a.com","action":"proxy"},])",  // trailing comma
        R"([{"id":"a","type":"domain","value":1e999,"action":"proxy"}])",     // number out of range
        R"(// rules
           [{"id":"a","type":"domain","value":"a.com","action":"proxy"}])",
    };
    for (const char *text : texts)
        EXPECT_TRUE(rulesFromJsonText(QString::fromUtf8(text), readAt).isEmpty()) << text;

    // Control characters inside a string are not JSON either.
    const QString withNul = QStringLiteral("[{\"id\":\"a\0b\",\"type\":\"domain\",\"action\":\"proxy\"}]");
    // QStringLiteral takes its length from the literal, so the text does not end at the embedded
    // zero and the character really reaches the parser.
    EXPECT_TRUE(rulesFromJsonText(withNul, readAt).isEmpty());
}

const QString oneRule = QStringLiteral(R"({"id":"r1","type":"domain","value":"a.com","action":"proxy"})");

// For a depth of 2 this gives [[]].
QString nestedArrays(int depth) { return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']')); }

// The innermost object is empty and counts as a level, so the loop adds one opening less than the
// depth: 3 gives {"a":{"a":{}}}.
QString nestedObjects(int depth)
{
    QString text;
    for (int i = 0; i < depth - 1; ++i)
        text += QStringLiteral(R"({"a":)");
    return text + QStringLiteral("{}") + QString(depth - 1, QLatin1Char('}'));
}

TEST(RuleListText, DocumentsNestedDeeperThan512LevelsAreRefusedWhole)
{
    // The list itself is one level: a rule beside 511 more levels is still read.
    for (const auto &nested : {nestedArrays, nestedObjects}) {
        // The enclosing list adds one level, so 511 makes 512 and is read, while 512 makes 513 and
        // is refused together with the good rule beside it.
        EXPECT_EQ(rulesFromJsonText('[' + oneRule + ',' + nested(511) + ']', readAt).size(), 1);
        EXPECT_TRUE(rulesFromJsonText('[' + oneRule + ',' + nested(512) + ']', readAt).isEmpty());
    }

    // Deep values inside a rule read as their JSON text.
    const auto rules = rulesFromJsonText(
        QStringLiteral(R"([{"id":"r1","type":"domain","action":"proxy","value":)") + nestedArrays(510) + "}]", readAt);
    ASSERT_EQ(rules.size(), 1);
    // The list and the rule object take two levels, so 510 arrays reach the limit of 512 exactly.
    EXPECT_EQ(rules[0].value, nestedArrays(510));
}

TEST(RuleListText, ObjectsWithMoreThan256KeysAreRefusedWhole)
{
    // The entry starts with four keys: id, type, value and action. Adding 252 makes the 256 that
    // are still read, and 253 makes 257. The extra keys are numbered, because a repeated key would
    // not add to the count.
    const auto withExtraKeys = [](int count) {
        QString entry = QStringLiteral(R"({"id":"r1","type":"domain","value":"a.com","action":"proxy")");
        for (int i = 0; i < count; ++i)
            entry += QStringLiteral(R"(,"k%1":0)").arg(i);
        return '[' + entry + "}]";
    };
    EXPECT_EQ(rulesFromJsonText(withExtraKeys(256 - 4), readAt).size(), 1);
    EXPECT_TRUE(rulesFromJsonText(withExtraKeys(256 - 3), readAt).isEmpty());

    // A key repeated keeps its place and takes the later value.
    const auto rules = rulesFromJsonText(
        QStringLiteral(R"([{"id":"r1","type":"domain","value":"a.com","action":"proxy","value":"b.com"}])"), readAt);
    // One rule with the later value shows that a repeated key is neither an error nor a second
    // entry.
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].value, "b.com");
}

// Inputs of about a megabyte that once would crash, recurse without bound or take minutes
// (their speed is velmora-rules-bench's; a hang here meets the suite's timeout).
TEST(RuleListText, LargeHostileInputsEndWithoutCrashing)
{
    constexpr int MiB = 1 << 20;
    // Pieces are added until the text has reached the size, so the result may exceed it by part of
    // a piece and the tail. Whole pieces keep the text well formed wherever the parts are.
    const auto repeated = [](const QString &head, const QString &piece, const QString &tail) {
        QString text = head;
        while (text.size() < MiB)
            text += piece;
        return text + tail;
    };
    // The list is valid and beyond a mebibyte long. The number of rules expected from it is
    // counted in the text itself, so it stays right if oneRule changes.
    const QString manyRules = repeated('[' + oneRule, ',' + oneRule, "]");
    struct Case {
        const char *name;
        QString text;
        qsizetype rules;
    };
    // The rows with 0 end that way for different reasons. Some are nested far beyond 512 levels,
    // one has more than 256 different keys, and the many empty objects are good JSON without a
    // single rule. The long string and the lone surrogates do give a rule, because the length of
    // an id is not limited here and an unpaired surrogate does not make the text unreadable.
    const Case cases[] = {
        {"open brackets", QString(MiB, QLatin1Char('[')), 0},
        {"closed nesting", nestedArrays(MiB / 2), 0},
        {"open objects", repeated("", R"({"a":)", ""), 0},
        {"many empty objects", repeated("[{}", ",{}", "]"), 0},
        {"one key repeated", repeated(R"([{"k":0)", R"(,"k":0)", "}]"), 0},
        {"many distinct keys",
         [] {
             // Built in a lambda called on the spot, because the key number must change with each
             // piece and the helper above repeats a fixed one.
             QString text = QStringLiteral(R"([{"k0":0)");
             for (int i = 1; text.size() < MiB; ++i)
                 text += QStringLiteral(R"(,"k%1":0)").arg(i);
             return text + "}]";
         }(),
         0},
        {"long number", '[' + QString(MiB, QLatin1Char('9')) + ']', 0},
        {"long string", R"([{"id":")" + QString(MiB, QLatin1Char('x')) + R"(","type":"domain","action":"proxy"}])", 1},
        {"many rules", manyRules, manyRules.count(oneRule)},
        {"lone surrogates", R"([{"id":")" + QString(MiB / 2, QChar(0xD800)) + R"(","type":"domain","action":"proxy"}])",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Rule> rules = rulesFromJsonText(c.text, readAt);
        EXPECT_EQ(rules.size(), c.rules);
        if (!rules.isEmpty()) {
            // Whatever was read must also be writable, which matters most for the id of half a
            // million unpaired surrogates, as these have no valid UTF-8 form.
            EXPECT_FALSE(rulesToJsonText(rules).isEmpty());
        }
    }
}

TEST(RuleJson, StringsThatAreNotUtf8ReadWithoutFailing)
{
    Json entry = Json::parse(R"({"type":"domain","action":"proxy"})");
    // The bytes are assigned directly so that they reach ruleFromJson without passing through a
    // parser first. Neither ff nor fe can occur in UTF-8.
    entry["id"] = std::string("r\xff\xfe");
    // The byte c3 announces a second byte that 28 cannot be. Placing the string inside an array
    // means the value must be turned into JSON text, which is a different path from reading a
    // plain string such as the id.
    entry["value"] = Json::array({std::string("\xc3\x28")});
    const auto rule = ruleFromJson(entry, readAt);
    ASSERT_TRUE(rule.has_value());
    EXPECT_TRUE(rule->id.startsWith('r'));
    EXPECT_FALSE(rule->value.isEmpty());
    EXPECT_FALSE(rulesToJsonText({*rule}).isEmpty());
}

TEST(RuleId, DrawsAgainForBytesAbove251AndMapsTheRestModulo36)
{
    // The alphabet has 36 characters and 252 is 7 x 36, so each character belongs to seven bytes;
    // using 252 to 255 as well would favour the first four letters. Four of these 20 bytes are
    // rejected and 16 remain. For instance 25 gives z, 26 gives 0, 36 gives a again, and 251
    // leaves 35, which is 9.
    const std::vector<quint8> bytes{252, 0, 253, 25, 254, 26, 255, 35, 36, 251, 71, 72, 107, 215, 216, 250, 1, 2, 3, 4};
    std::size_t drawn = 0;
    // Once the bytes run out the source returns zeros but goes on counting, so a draw too many
    // shows in the comparison below and does not read past the vector.
    const QString id = newRuleId([&] { return drawn < bytes.size() ? bytes[drawn++] : (++drawn, quint8(0)); });
    EXPECT_EQ(id, "az09a99a99a8bcde");
    EXPECT_EQ(drawn, bytes.size()) << "each rejected byte is drawn once and nothing after the 16th character";

    // Only rejected bytes for a while still ends in sixteen characters.
    drawn = 0;
    // The first thousand draws run through 252 to 255 and are all rejected, so there is no limit
    // on retries below that number. After them each draw is 9, which is the letter j.
    const QString late = newRuleId([&] { return quint8(drawn++ < 1000 ? 252 + drawn % 4 : 9); });
    EXPECT_EQ(late, QString(16, QLatin1Char('j')));
}

TEST(RuleId, SystemIdsUseTheWholeAlphabetAndDoNotRepeat)
{
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QString> ids;
    QSet<QChar> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = newRuleId();
        // Uses the system's own source of bytes, so only properties that hold for any draw can be
        // checked: the length, the alphabet and, over the whole loop, that nothing repeats.
        ASSERT_EQ(id.size(), 16);
        for (const QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
            seen.insert(c);
        }
        ids.insert(id);
    }
    // A set keeps one copy of equal ids, so a repeated id would make it smaller than the number of
    // draws.
    EXPECT_EQ(ids.size(), 1000);
    EXPECT_EQ(seen.size(), alphabet.size()); // 16,000 draws leave none of 36 characters out
}

} // namespace

// A backend may keep microseconds: they come back exactly as they went, so both sides agree
// on which change is newer.
TEST(RuleJson, MicrosecondsTravelBothWays)
{
    // A QDateTime holds no more than milliseconds, so these digits survive only because the rule
    // carries them besides updatedAt. Nanoseconds are cut to six digits, trailing zeros shorten
    // .004000 to .004, and an offset moves the hour without touching the fraction.
    const struct {
        const char *read;
        const char *written;
    } cases[] = {
        {"2024-03-05T01:02:03.004567Z", "2024-03-05T01:02:03.004567Z"},
        {"2024-03-05T01:02:03.000001Z", "2024-03-05T01:02:03.000001Z"},
        {"2024-03-05T01:02:03.004000Z", "2024-03-05T01:02:03.004Z"},
        {"2024-03-05T01:02:03.004Z", "2024-03-05T01:02:03.004Z"},
        {"2024-03-05T01:02:03.999999999Z", "2024-03-05T01:02:03.999999Z"},
        {"2024-03-05T09:02:03.004567+08:00", "2024-03-05T01:02:03.004567Z"},
    };
    for (const auto &c : cases) {
        const auto rule = ruleFromJson(Json::parse(std::string(R"({"id":"r","type":"domain","action":"proxy","updated_at":")") + c.read + "\"}"),
                                       readAt);
        ASSERT_TRUE(rule.has_value()) << c.read;
        // The written text is compared and not updatedAt, because two times that differ only in
        // their microseconds would look equal there.
        EXPECT_EQ(ruleToJson(*rule)["updated_at"], c.written) << c.read;
    }
}
