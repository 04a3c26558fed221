#pragma once

#include "rules/rule.h"

namespace velmora::test {

// A rule whose id is its value.
inline Rule rule(RuleType type, const char *value, RuleAction action, bool enabled = true, bool deleted = false)
{
    Rule r;
    r.id = QString::fromUtf8(value);
    r.type = type;
    r.value = QString::fromUtf8(value);
    r.action = action;
    r.enabled = enabled;
    r.deleted = deleted;
    return r;
}

} // namespace velmora::test
