/*
 * Turns routing rules into JSON and back, and supplies the texts for rule types and actions. Two
 * tables indexed by the enums feed the label, name, key and colour functions, and the reverse
 * lookups scan the same tables, so a name written by `ruleToJson` is one `ruleFromJson` knows.
 * Reading goes from text through `rulesFromJsonText` to `ruleFromJson`, which refuses an entry
 * without a usable id, type or action and falls back to defaults for the rest. Times are tried
 * against a quick fixed layout first and a general pattern after it.
 */
#include "rules/rule.h"

#include "core/boundedjson.h"

#include <QRegularExpression>

#include <iterator>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// `label` is shown to people and can be reworded; `jsonName` is what stored rules carry, and after
// a change to it `ruleFromJson` would drop rules saved under the old name.
struct TypeTexts {
    const char *label;
    const char *jsonName;
    const char *routeKey;
};

// Indexed by RuleType.
constexpr TypeTexts typeTexts[] = {
    {"Domain suffix", "domain_suffix", "domain_suffix"},
    {"Exact domain", "domain", "domain"},
    {"Domain keyword", "domain_keyword", "domain_keyword"},
    {"IP / CIDR", "ip_cidr", "ip_cidr"},
    {"App package", "package", "package_name"},
};
// Checks the number of rows, not their order: two swapped rows still compile and would give each
// of the two types the other's names.
static_assert(std::size(typeTexts) == allRuleTypes.size());

struct ActionTexts {
    const char *label;
    const char *name;
    const char *colour;
};

// Indexed by RuleAction.
constexpr ActionTexts actionTexts[] = {
    {"Proxy", "proxy", "#FFD400"},
    {"Direct", "direct", "#3DDC84"},
    {"Block", "block", "#FF5252"},
};
static_assert(std::size(actionTexts) == allRuleActions.size());

// The cast is the table index, which works because the enumerators count up from 0 without gaps.
const TypeTexts &textsOf(RuleType type) { return typeTexts[std::size_t(type)]; }
const ActionTexts &textsOf(RuleAction action) { return actionTexts[std::size_t(action)]; }

// The text a member is read as: a string as it is, null or absent as empty, anything
// else as its JSON text.
QString textAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return toQString(it->get_ref<const std::string &>());
    // The number 42 reads as "42" and `true` as "true". Invalid UTF-8 is replaced, where the
    // default handler would throw.
    return toQString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Matches a real JSON boolean and nothing else: an absent member, 0 or the string "false" gives
// false whichever `value` is asked for, so the caller picks the default by which one it asks for.
bool isBool(const Json &object, const char *key, bool value)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

// An ISO 8601 date and time: "2024-05-01T08:30:00.250Z", with any number of fraction
// digits (kept to microseconds: the three beyond the millisecond go to `micros`), a zone
// designator "Z", "+08:00", "+0800" or "+08", or none for local time. Invalid when the text
// is anything else or names no real time.
// The form every rule of ours is written in, "2024-05-01T08:30:00.250Z" with or without three
// more digits, read without the general pattern (a list of hundreds is read at every start).
std::optional<QDateTime> parseWrittenTime(const QString &text, int *micros)
{
    const qsizetype n = text.size();
    // 24 characters carry three fraction digits and 27 carry six. The length is tested first,
    // which keeps the fixed indexes after it in range.
    if ((n != 24 && n != 27) || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':'
        || text[19] != u'.' || text[n - 1] != u'Z')
        return std::nullopt;
    // Gives -1 when a character is not an ASCII digit; no real field can be negative, so one sign
    // test per field finds it.
    const auto digits = [&text](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
              second = digits(17, 2), millis = digits(20, 3), extra = n == 27 ? digits(23, 3) : 0;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || millis < 0 || extra < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    // The layout fits but there is no such day or hour, as with February 30. An invalid time is
    // returned rather than none, so `parseIsoTime` does not go on to try the pattern.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    *micros = extra;
    return QDateTime(date, time, Qt::UTC);
}

QDateTime parseIsoTime(const QString &text, int *micros)
{
    if (const auto written = parseWrittenTime(text, micros))
        return *written;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?)"
        R"(([Zz]|([+-])([0-9]{2})(?::?([0-9]{2}))?)?)")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); }; // empty reads 0

    // Cut or padded to exactly six digits: "25" becomes "250000", so 250 ms and 0 µs, while
    // "0045678" becomes "004567", so 4 ms and 567 µs.
    QString fraction = match.captured(7).left(6);
    while (fraction.size() < 6)
        fraction += QLatin1Char('0');
    const QString millis = fraction.left(3);
    *micros = fraction.mid(3).toInt();
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), millis.toInt());
    if (!date.isValid() || !time.isValid())
        return {};

    if (match.capturedView(8).isEmpty()) {
        const QDateTime local(date, time, Qt::LocalTime); // invalid inside a daylight-saving gap
        return local.isValid() ? local.toUTC() : QDateTime();
    }
    const QDateTime utc(date, time, Qt::UTC);
    if (match.capturedView(9).isEmpty())
        return utc;
    const int hours = number(10);
    const int minutes = number(11);
    if (hours > 23 || minutes > 59)
        return {};
    // The clock reading was taken as if it were UTC, so the offset is subtracted: 08:30 at
    // "+08:00" gives 28800 seconds and 00:30 UTC, and 08:30 at "-05:00" gives -18000 and 13:30
    // UTC.
    const int offset = (hours * 3600 + minutes * 60) * (match.capturedView(9) == u"-" ? -1 : 1);
    return utc.addSecs(-offset);
}

} // namespace

QString ruleTypeLabel(RuleType type) { return QString::fromLatin1(textsOf(type).label); }
QString ruleTypeJsonName(RuleType type) { return QString::fromLatin1(textsOf(type).jsonName); }
QString ruleTypeRouteKey(RuleType type) { return QString::fromLatin1(textsOf(type).routeKey); }

std::optional<RuleType> ruleTypeFromJsonName(QStringView name)
{
    for (const RuleType type : allRuleTypes)
        if (name == QLatin1StringView(textsOf(type).jsonName))
            return type;
    return std::nullopt;
}

QString ruleActionLabel(RuleAction action) { return QString::fromLatin1(textsOf(action).label); }
QString ruleActionName(RuleAction action) { return QString::fromLatin1(textsOf(action).name); }
QString ruleActionColour(RuleAction action) { return QString::fromLatin1(textsOf(action).colour); }

std::optional<RuleAction> ruleActionFromName(QStringView name)
{
    for (const RuleAction action : allRuleActions)
        if (name == QLatin1StringView(textsOf(action).name))
            return action;
    return std::nullopt;
}

Json ruleToJson(const Rule &rule)
{
    Json json = Json::object();
    json["id"] = toStd(rule.id);
    json["type"] = textsOf(rule.type).jsonName;
    json["value"] = toStd(rule.value);
    json["action"] = textsOf(rule.action).name;
    json["enabled"] = rule.enabled;
    if (rule.deleted)
        json["deleted"] = true;
    QString time = rule.updatedAt.toUTC().toString(Qt::ISODateWithMs);
    // The extra digits go in just before the Z: 4 ms and 567 µs turn ".004Z" into ".004567Z". An
    // invalid time gives an empty text, which fails the Z test and is left alone.
    if (rule.updatedAtMicros > 0 && time.endsWith(QLatin1Char('Z')))
        time.insert(time.size() - 1, QStringLiteral("%1").arg(rule.updatedAtMicros % 1000, 3, 10, QLatin1Char('0')));
    json["updated_at"] = toStd(time);
    return json;
}

std::optional<Rule> ruleFromJson(const Json &entry, const QDateTime &now)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto id = entry.find("id");
    const auto type = entry.find("type");
    const auto action = entry.find("action");
    if (id == entry.end() || !id->is_string() || type == entry.end() || !type->is_string()
        || action == entry.end() || !action->is_string())
        return std::nullopt;
    const auto knownType = ruleTypeFromJsonName(toQString(type->get_ref<const std::string &>()));
    const auto knownAction = ruleActionFromName(toQString(action->get_ref<const std::string &>()));
    if (!knownType || !knownAction)
        return std::nullopt;

    Rule rule;
    rule.id = toQString(id->get_ref<const std::string &>());
    rule.type = *knownType;
    rule.value = textAt(entry, "value");
    rule.action = *knownAction;
    rule.enabled = !isBool(entry, "enabled", false);
    rule.deleted = isBool(entry, "deleted", true);
    int micros = 0;
    const QDateTime updatedAt = parseIsoTime(textAt(entry, "updated_at"), &micros);
    // Both fields hang on the same test, so microseconds read from a refused text are not attached
    // to `now`.
    rule.updatedAt = updatedAt.isValid() ? updatedAt : now.toUTC();
    rule.updatedAtMicros = updatedAt.isValid() ? micros : 0;
    return rule;
}

QList<Rule> rulesFromJsonText(const QString &text, const QDateTime &now)
{
    const ParsedJson parsed = parseBoundedJson(text.toStdString());
    // Text that cannot be read gives the same empty list as an empty array; `rulesFromJsonList` is
    // the one that tells them apart.
    if (!parsed.ok() || !parsed.value.is_array())
        return {};
    const Json &document = parsed.value;

    QList<Rule> rules;
    for (const Json &entry : document)
        if (auto rule = ruleFromJson(entry, now))
            rules.append(std::move(*rule));
    return rules;
}

// Deleted rules are written too, carrying their mark. Invalid UTF-8 in a value is replaced, so one
// bad rule does not make `dump` throw and lose the whole list.
QString rulesToJsonText(const QList<Rule> &rules)
{
    Json array = Json::array();
    for (const Rule &rule : rules)
        array.push_back(ruleToJson(rule));
    return toQString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace velmora
