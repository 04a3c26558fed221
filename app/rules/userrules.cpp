/*
 * Holds the user's rules in `m_rules` and does the work that the save, delete and synchronise
 * operations are built from. `restore` fills the list from the preferences, `put` and
 * `markDeleted` change it, `store` writes it back whole, and `synchronise` exchanges it with the
 * account and merges the answer. Removed rules stay in the list with a mark so that the account
 * learns of them, which is why code that shows or counts rules has to skip them. The last
 * functions turn rules, types, actions and presets into maps for the interface.
 */
#include "rules/userrules.h"

#include "core/boundedjson.h"
#include "core/failure.h"
#include "core/settingkeys.h"

#include <QPointer>

namespace velmora {

namespace {

const char *const kSynced = "Synced to your account";
// Contains a dash outside ASCII, so it has to be read with `fromUtf8`; `fromLatin1` would garble
// it.
const char *const kOffline = "Offline — saved on this device";

struct TypeLook {
    RuleType type;
    const char *icon;
    const char *placeholder;
};
// Looked up by `type`, so row order is free, except that the first row also serves a type that has
// none.
constexpr TypeLook kTypeLooks[] = {
    {RuleType::DomainSuffix, "globe", "example.com"},
    {RuleType::Domain, "language", "www.example.com"},
    {RuleType::DomainKeyword, "text_fields", "openai"},
    {RuleType::IpCidr, "lan", "10.0.0.0/8 or 1.2.3.4"},
    {RuleType::Package, "apps", "com.tencent.mm"},
};

const TypeLook &lookOf(RuleType type)
{
    for (const TypeLook &look : kTypeLooks)
        if (look.type == type)
            return look;
    return kTypeLooks[0];
}

// The complete form is what goes to the account, so that deletions travel with it; the active form
// is used for comparing before and after a merge.
Json jsonOf(const QList<Rule> &rules, bool activeOnly)
{
    Json list = Json::array();
    for (const Rule &rule : rules)
        if (!activeOnly || !rule.deleted)
            list.push_back(ruleToJson(rule));
    return list;
}

} // namespace

// Stricter than `rulesFromJsonText` about what counts as a list: an entry that is not an object
// refuses everything, while an object that is not a known rule is just skipped. So `[]` is a valid
// empty list and `["x"]` is none, a difference `synchronise` relies on before replacing the user's
// rules.
std::optional<QList<Rule>> rulesFromJsonList(const Json &list, const QDateTime &now)
{
    if (!list.is_array())
        return std::nullopt;
    QList<Rule> rules;
    for (const Json &entry : list) {
        if (!entry.is_object())
            return std::nullopt;
        if (auto rule = ruleFromJson(entry, now))
            rules.append(std::move(*rule));
    }
    return rules;
}

UserRules::UserRules(std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
    , m_now(std::move(now))
{
}

void UserRules::restore(Preferences *preferences)
{
    m_preferences = preferences;
    // Cleared before reading, so missing or unreadable text leaves no rules instead of those held
    // earlier.
    m_rules.clear();
    const auto text = preferences->getString(keys::rules);
    if (!text)
        return;
    const ParsedJson parsed = parseBoundedJson(text->toStdString());
    if (!parsed.ok())
        return;
    m_rules = rulesFromJsonList(parsed.value, m_now()).value_or(QList<Rule>());
}

QList<Rule> UserRules::activeRules() const
{
    QList<Rule> active;
    for (const Rule &rule : m_rules)
        if (!rule.deleted)
            active.append(rule);
    return active;
}

int UserRules::activeCount() const
{
    return int(std::count_if(m_rules.cbegin(), m_rules.cend(), [](const Rule &rule) { return !rule.deleted; }));
}

// Finds deleted rules as well. The pointer leads into `m_rules` and is good only until the list
// changes, since an append may move the elements and `synchronise` replaces them; callers copy the
// rule before waiting.
const Rule *UserRules::find(const QString &id) const
{
    for (const Rule &rule : m_rules)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

// Replaces the rule with the same id or appends a new one. Only appending is held to the limit,
// which counts active rules, so a full list can still be edited. A refusal comes before any change
// and without a signal.
std::optional<QString> UserRules::put(Rule rule)
{
    const auto found = std::find_if(m_rules.begin(), m_rules.end(), [&](const Rule &r) { return r.id == rule.id; });
    if (found == m_rules.end() && activeCount() >= kLimit)
        return QStringLiteral("Rule limit reached (%1)").arg(kLimit);
    rule.updatedAt = m_now().toUTC();
    // Goes with the new time: microseconds left from an earlier version would otherwise be added
    // to a moment they do not belong to.
    rule.updatedAtMicros = 0;
    if (found != m_rules.end())
        *found = std::move(rule);
    else
        m_rules.append(std::move(rule));
    Q_EMIT changed();
    return std::nullopt;
}

bool UserRules::markDeleted(const QString &id)
{
    const auto found = std::find_if(m_rules.begin(), m_rules.end(), [&](const Rule &r) { return r.id == id; });
    if (found == m_rules.end())
        return false;
    // Marked rather than erased, so the next synchronisation can send the deletion. The fresh time
    // dates the removal.
    found->deleted = true;
    found->updatedAt = m_now().toUTC();
    found->updatedAtMicros = 0;
    Q_EMIT changed();
    return true;
}

// The action is not compared: with example.com set to Proxy, adding example.com as Direct is a
// duplicate. `value` must already be normalised, and the rule named by `id` is passed over so that
// it does not clash with itself.
bool UserRules::isDuplicate(RuleType type, const QString &value, const std::optional<QString> &id) const
{
    return std::any_of(m_rules.cbegin(), m_rules.cend(), [&](const Rule &rule) {
        return !rule.deleted && rule.type == type && rule.value == value && (!id || rule.id != *id);
    });
}

QCoro::Task<> UserRules::store()
{
    if (!m_preferences)
        co_return;
    // The text is made before the wait begins, so it holds the list as it is at this moment,
    // deleted rules included.
    co_await bestEffort(m_preferences->setString(keys::rules, rulesToJsonText(m_rules)));
}

QCoro::Task<UserRules::SyncResult> UserRules::synchronise()
{
    // A copy, so the function being run stays alive even if `m_send` is replaced during the wait.
    SyncTransport send = m_send;
    const QPointer<UserRules> self(this);
    // Set before the first wait, so no second `syncNow` can get past its check in between.
    m_syncing = true;
    Q_EMIT changed();

    // The baseline for the merge: comparing `m_rules` with it later shows what the user changed
    // while the request was out.
    const QList<Rule> sent = m_rules;
    SyncResult result;
    std::optional<QList<Rule>> answered;
    QString failure;
    try {
        Json everyRule = jsonOf(sent, /*activeOnly=*/false);
        const Json answer = co_await send(std::move(everyRule));
        // A list is the account's truth, an empty one included; anything else (an answer
        // without one, a captive portal's page read as an empty object) is no answer at all,
        // and must not wipe the user's rules here and then at the account.
        const auto list = answer.find("rules");
        if (list != answer.end())
            answered = rulesFromJsonList(*list, m_now());
        if (!answered)
            failure = QString::fromUtf8(kOffline);
    } catch (const Refused &refused) {
        failure = refused.message();
    } catch (const std::exception &) {
        failure = QString::fromUtf8(kOffline);
    }
    if (!self)
        co_return result;
    // Without a usable answer the rules stay as they are and only the message changes. Clearing
    // `m_syncing` lets a later attempt run.
    if (!answered) {
        m_syncMessage = failure;
        m_syncing = false;
        Q_EMIT changed();
        co_return result;
    }

    // What changed here while the request was out is newer than the answer: it stays, and the
    // next synchronisation brings it to the account.
    QHash<QString, const Rule *> sentById;
    // The pointers lead into `sent`, which is constant and lives as long as this coroutine.
    for (const Rule &rule : sent)
        sentById.insert(rule.id, &rule);
    QList<Rule> merged = std::move(*answered);
    for (const Rule &local : std::as_const(m_rules)) {
        // Null for a rule created during the request. Say A and B were sent, then A was edited and
        // C added: A replaces the answer's version, C is appended, and B follows the answer, even
        // if that means it is gone.
        const Rule *before = sentById.value(local.id);
        if (before && *before == local)
            continue;
        result.changedMeanwhile = true;
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const Rule &r) { return r.id == local.id; });
        if (same != merged.end())
            *same = local;
        else
            merged.append(local);
    }

    // Must be taken before `m_rules` is replaced. Deleted rules are left out, so a change among
    // them alone does not announce new active rules; order and `updated_at` are part of the text
    // and do count.
    const std::string beforeText = jsonText(jsonOf(m_rules, /*activeOnly=*/true));
    m_rules = std::move(merged);
    result.activeRulesChanged = jsonText(jsonOf(m_rules, /*activeOnly=*/true)) != beforeText;
    m_syncMessage = QString::fromUtf8(kSynced);
    co_await store();
    // Storing waited again, so the object may be gone by now.
    if (self) {
        m_syncing = false;
        Q_EMIT changed();
    }
    co_return result;
}

// Records the state and refreshes the display; it does not start a synchronisation itself.
void UserRules::setSignedIn(bool signedIn)
{
    if (m_signedIn == signedIn)
        return;
    m_signedIn = signedIn;
    Q_EMIT changed();
}

// The order decides: a running synchronisation is shown first, and being signed out hides the
// result of the last one.
QString UserRules::statusText() const
{
    if (m_syncing)
        return QStringLiteral("Syncing…");
    if (!m_signedIn)
        return QStringLiteral("Saved on this device · sign in to sync");
    return m_syncMessage.isEmpty() ? QString::fromUtf8(kSynced) : m_syncMessage;
}

QVariantList UserRules::rows(const QString &search) const
{
    // The needle is also looked for in the action's label, so "dir" finds every Direct rule
    // besides values containing "dir".
    const QString needle = search.trimmed().toLower();
    QVariantList rows;
    for (const Rule &rule : m_rules) {
        if (rule.deleted)
            continue;
        if (!needle.isEmpty() && !rule.value.contains(needle) && !ruleActionLabel(rule.action).toLower().contains(needle))
            continue;
        rows.append(QVariantMap{
            {QStringLiteral("id"), rule.id},
            {QStringLiteral("type"), ruleTypeJsonName(rule.type)},
            {QStringLiteral("typeLabel"), ruleTypeLabel(rule.type)},
            {QStringLiteral("icon"), QString::fromLatin1(lookOf(rule.type).icon)},
            {QStringLiteral("value"), rule.value},
            {QStringLiteral("action"), ruleActionName(rule.action)},
            {QStringLiteral("actionLabel"), ruleActionLabel(rule.action)},
            {QStringLiteral("actionColour"), ruleActionColour(rule.action)},
            {QStringLiteral("enabled"), rule.enabled},
        });
    }
    return rows;
}

// Three added Google rules give "Added 3 Google rules → Proxy", one gives "rule". The last three
// texts are filled in by a single `arg` call, so a percent sign in a label is not taken for a
// placeholder.
QString UserRules::presetMessage(const RulePreset &preset, int added)
{
    return QStringLiteral("Added %1 %2 rule%3 → %4")
        .arg(added)
        .arg(preset.label, added == 1 ? QString() : QStringLiteral("s"), ruleActionLabel(preset.action));
}

// `key` is the stored name, which `save` turns back into the type; the label is for display only.
QVariantList UserRules::types()
{
    QVariantList list;
    for (const RuleType type : allRuleTypes) {
        const TypeLook &look = lookOf(type);
        list.append(QVariantMap{{QStringLiteral("key"), ruleTypeJsonName(type)},
                                {QStringLiteral("label"), ruleTypeLabel(type)},
                                {QStringLiteral("icon"), QString::fromLatin1(look.icon)},
                                {QStringLiteral("placeholder"), QString::fromUtf8(look.placeholder)}});
    }
    return list;
}

QVariantList UserRules::actions()
{
    QVariantList list;
    for (const RuleAction action : allRuleActions)
        list.append(QVariantMap{{QStringLiteral("key"), ruleActionName(action)},
                                {QStringLiteral("label"), ruleActionLabel(action)},
                                {QStringLiteral("colour"), ruleActionColour(action)}});
    return list;
}

// `index` is the position in `rulePresets()` and is what `addPreset` expects back.
QVariantList UserRules::presets()
{
    QVariantList list;
    int index = 0;
    for (const RulePreset &preset : rulePresets())
        list.append(QVariantMap{{QStringLiteral("index"), index++},
                                {QStringLiteral("label"), preset.label},
                                {QStringLiteral("action"), ruleActionName(preset.action)},
                                {QStringLiteral("actionLabel"), ruleActionLabel(preset.action)},
                                {QStringLiteral("actionColour"), ruleActionColour(preset.action)},
                                {QStringLiteral("chip"), preset.label + QStringLiteral(" → ") + ruleActionLabel(preset.action)}});
    return list;
}

} // namespace velmora
