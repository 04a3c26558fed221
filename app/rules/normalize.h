#pragma once

#include "rules/rule.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Either the value a rule stores for what the user typed, or why it cannot be one.
struct NormalizedValue {
    QString value; // set when ok()
    QString error; // a sentence for the user, set when not ok()

    bool ok() const { return error.isEmpty(); }
};

// Checks and tidies a typed rule value for `type`, after trimming it:
// - domains are lower-cased and stripped of a scheme, path, leading "*." or "." and
//   trailing dot ("HTTPS://www.Example.com/a" gives "www.example.com");
// - keywords are lower-cased; packages are kept as typed;
// - an IPv4 address becomes a network in CIDR form ("10.1.2.3/8" gives "10.0.0.0/8",
//   "192.168.1.7" gives "192.168.1.7/32"); an IPv6 address must be one sing-box reads
//   ("1::2::3" is refused), and is lower-cased and given "/128" when it has no prefix.
NormalizedValue normalizeRuleValue(RuleType type, const QString &typed);

// The value the tunnel routes a stored rule by: its value normalised as above, or none when
// that refuses it. Stored rules are kept as they came (synchronised from other devices, or
// from a settings file edited by hand), and sing-box refuses a whole configuration over one
// value it cannot read, so such a rule is left out rather than stopping every connect.
std::optional<QString> routableValue(const Rule &rule);

// How many of the rules the tunnel would use (enabled and not deleted) it leaves out
// because `routableValue` refuses them.
int unusableRuleCount(const QList<Rule> &rules);

} // namespace velmora
