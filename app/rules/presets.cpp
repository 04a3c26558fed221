/*
 * Holds the preset table that `UserRules::presets()` lists for the interface and
 * `UserRules::addPreset()` reads by index.
 */
#include "rules/presets.h"

namespace velmora {

// Callers use an entry's position as its index, so the listing and the lookup agree only because
// both read this one table. `addPresetRules` stores the values without passing them through
// `normalizeRuleValue`.
const QList<RulePreset> &rulePresets()
{
    // Built on the first call and kept until the program ends, so the reference stays valid. New
    // values must be lower-case and without a scheme, or `isDuplicate` would not match them with
    // typed rules.
    static const QList<RulePreset> presets{
        {QStringLiteral("Google"), RuleAction::Proxy,
         {QStringLiteral("google.com"), QStringLiteral("googleapis.com"), QStringLiteral("gstatic.com"),
          QStringLiteral("gmail.com")}},
        {QStringLiteral("YouTube"), RuleAction::Proxy,
         {QStringLiteral("youtube.com"), QStringLiteral("googlevideo.com"), QStringLiteral("ytimg.com"),
          QStringLiteral("youtu.be")}},
        {QStringLiteral("ChatGPT"), RuleAction::Proxy,
         {QStringLiteral("openai.com"), QStringLiteral("chatgpt.com"), QStringLiteral("oaistatic.com"),
          QStringLiteral("oaiusercontent.com")}},
        {QStringLiteral("Netflix"), RuleAction::Proxy,
         {QStringLiteral("netflix.com"), QStringLiteral("nflxvideo.net"), QStringLiteral("nflximg.net"),
          QStringLiteral("nflxext.com")}},
        {QStringLiteral("Chinese banks"), RuleAction::Direct,
         {QStringLiteral("icbc.com.cn"), QStringLiteral("ccb.com"), QStringLiteral("boc.cn"),
          QStringLiteral("abchina.com"), QStringLiteral("cmbchina.com"), QStringLiteral("bankcomm.com")}},
        {QStringLiteral("Alipay"), RuleAction::Direct,
         {QStringLiteral("alipay.com"), QStringLiteral("alipay.cn"), QStringLiteral("alipayobjects.com")}},
        {QStringLiteral("WeChat"), RuleAction::Direct,
         {QStringLiteral("wechat.com"), QStringLiteral("weixin.qq.com"), QStringLiteral("qq.com"),
          QStringLiteral("tenpay.com")}},
    };
    return presets;
}

} // namespace velmora
