#pragma once

#include "rules/rule.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// A ready-made group of domain-suffix rules for a well-known service, added in one tap.
struct RulePreset {
    QString label;
    RuleAction action;
    QStringList values; // domain suffixes, already in normalised form
};

// Google, YouTube, ChatGPT and Netflix through the proxy; Chinese banks, Alipay and
// WeChat direct; in that order.
const QList<RulePreset> &rulePresets();

} // namespace velmora
