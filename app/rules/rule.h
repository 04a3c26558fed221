#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace velmora {

// What a routing rule matches on.
enum class RuleType { DomainSuffix, Domain, DomainKeyword, IpCidr, Package };

// Where matching traffic goes.
enum class RuleAction { Proxy, Direct, Block };

// Every value, in the order pickers list them.
inline constexpr std::array allRuleTypes{RuleType::DomainSuffix, RuleType::Domain, RuleType::DomainKeyword,
                                         RuleType::IpCidr, RuleType::Package};
inline constexpr std::array allRuleActions{RuleAction::Proxy, RuleAction::Direct, RuleAction::Block};

// "Domain suffix", "Exact domain", "Domain keyword", "IP / CIDR", "App package".
QString ruleTypeLabel(RuleType type);
// The "type" a stored rule carries: "domain_suffix", "domain", "domain_keyword", "ip_cidr", "package".
QString ruleTypeJsonName(RuleType type);
// The key of a sing-box route rule: as the JSON name, except "package_name" for packages.
QString ruleTypeRouteKey(RuleType type);
// The type whose JSON name equals `name` exactly, or none.
std::optional<RuleType> ruleTypeFromJsonName(QStringView name);

// "Proxy", "Direct", "Block".
QString ruleActionLabel(RuleAction action);
// The stored name: "proxy", "direct", "block".
QString ruleActionName(RuleAction action);
// The colour the action is drawn in, as "#RRGGBB".
QString ruleActionColour(RuleAction action);
// The action whose stored name equals `name` exactly, or none.
std::optional<RuleAction> ruleActionFromName(QStringView name);

// One user routing rule. A removed rule may be kept, marked `deleted`; `updatedAt` is
// when the rule last changed.
struct Rule {
    QString id;
    RuleType type = RuleType::DomainSuffix;
    QString value; // normalised when the user typed it; stored rules are taken as they are
    RuleAction action = RuleAction::Proxy;
    bool enabled = true;
    bool deleted = false;
    QDateTime updatedAt = QDateTime::currentDateTimeUtc(); // always UTC, to the millisecond
    int updatedAtMicros = 0; // the microseconds beyond updatedAt's millisecond, 0–999

    friend bool operator==(const Rule &, const Rule &) = default;
};

// {"id","type","value","action","enabled",["deleted":true],"updated_at"} in that order;
// "deleted" only for a removed rule; "updated_at" in UTC with milliseconds, and three more
// digits when the microseconds beyond them are not zero, e.g. "2024-05-01T08:30:00.250Z" or
// "2024-05-01T08:30:00.004567Z" (empty for an invalid time).
Json ruleToJson(const Rule &rule);

// The rule an entry of a stored list describes, or none when the entry is not an object,
// its "id" is not a string, or its "type" or "action" is not one we know. Other fields
// are read leniently: "enabled" is off only when it is `false`, "deleted" on only when it
// is `true`, and an "updated_at" that is missing or not an ISO 8601 time reads as `now`.
std::optional<Rule> ruleFromJson(const Json &entry, const QDateTime &now);

// The rules of a JSON array text, skipping entries that are not rules. Text that is not
// a JSON array gives no rules, and so does a document nested deeper than 512 levels or
// holding an object with more than 256 keys (no list we wrote looks like that).
QList<Rule> rulesFromJsonText(const QString &text, const QDateTime &now);

// The rules as one compact JSON array.
QString rulesToJsonText(const QList<Rule> &rules);

} // namespace velmora
