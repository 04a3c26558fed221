// The operations on the user's rules: saving, deleting, presets, and their synchronisation
// with the account.
#include "rules/ruleid.h"
#include "rules/userrules.h"

#include "core/spawn.h"

#include <QPointer>

namespace velmora {

// The steps every local change ends with: store, announce, then synchronise. The synchronisation
// is spawned rather than awaited, so a save finishes without waiting for the account. `self` is
// tested after the wait because the object may have been destroyed during it.
QCoro::Task<> UserRules::afterChange()
{
    const QPointer<UserRules> self(this);
    co_await store();
    if (!self)
        co_return;
    Q_EMIT activeRulesChanged();
    spawn(syncNow());
}

// A refusal from `put` means nothing changed, so storing and synchronising are skipped.
QCoro::Task<std::optional<QString>> UserRules::saveRule(Rule rule)
{
    if (auto refusal = put(std::move(rule)))
        co_return refusal;
    co_await afterChange();
    co_return std::nullopt;
}

// The checks run in order: the value is normalised first, because `isDuplicate` compares exact
// texts. Passing `id` on lets an edited rule keep its own value.
QCoro::Task<UserRules::TypedSave> UserRules::saveTypedRule(std::optional<QString> id, RuleType type, QString value,
                                                          RuleAction action)
{
    TypedSave result;
    const NormalizedValue normalized = normalizeRuleValue(type, value);
    if (!normalized.ok())
        result.refusal = normalized.error;
    else if (isDuplicate(type, normalized.value, id))
        result.refusal = QStringLiteral("That rule already exists");
    if (result.refusal)
        co_return result;
    Rule rule;
    // Editing starts from a copy of the stored rule, which keeps its id and enabled state. An id
    // that is not in the list gives a new rule under a fresh id.
    if (const Rule *edited = id ? find(*id) : nullptr)
        rule = *edited;
    else
        rule = Rule{.id = newRuleId(), .enabled = true, .deleted = false};
    rule.type = type;
    rule.value = normalized.value;
    rule.action = action;
    // Read now, since `rule` is moved from on the next line.
    const QString savedId = rule.id;
    result.refusal = co_await saveRule(std::move(rule));
    if (!result.refusal)
        result.id = savedId;
    co_return result;
}

QCoro::Task<> UserRules::deleteRule(QString id)
{
    if (markDeleted(id))
        co_await afterChange();
}

QCoro::Task<> UserRules::setRuleEnabled(QString id, bool enabled)
{
    const Rule *found = find(id);
    if (!found || found->deleted || found->enabled == enabled)
        co_return;
    // A copy, so that `put` compares and stamps the change itself and the pointer from `find` is
    // not needed across the wait.
    Rule rule = *found;
    rule.enabled = enabled;
    co_await saveRule(std::move(rule));
}

QCoro::Task<int> UserRules::addPresetRules(RulePreset preset)
{
    int added = 0;
    for (const QString &value : preset.values) {
        if (isDuplicate(RuleType::DomainSuffix, value, std::nullopt))
            continue;
        if (put(Rule{.id = newRuleId(), .type = RuleType::DomainSuffix, .value = value, .action = preset.action}))
            break; // the limit: the rest would be refused too
        ++added;
    }
    // One change, however many values: stored once, and a running tunnel reconnects once.
    if (added > 0)
        co_await afterChange();
    co_return added;
}

// A call during a running synchronisation returns at once. Nothing is lost for a change made while
// the request is out: `synchronise` reports it, and another round starts below.
QCoro::Task<> UserRules::syncNow()
{
    if (!m_signedIn || m_syncing || !m_send)
        co_return;
    const QPointer<UserRules> self(this);
    const SyncResult result = co_await synchronise();
    if (!self)
        co_return;
    if (result.activeRulesChanged)
        Q_EMIT activeRulesChanged();
    // Changes made while the answer was out: the account has not seen them yet.
    if (result.changedMeanwhile)
        spawn(syncNow());
}

UiTask UserRules::save(const QString &id, const QString &type, const QString &value, const QString &action)
{
    const auto ruleType = ruleTypeFromJsonName(type);
    const auto ruleAction = ruleActionFromName(action);
    if (!ruleType || !ruleAction)
        return uiResultNow(this, uiResult(false, QStringLiteral("Unknown rule type or action")));
    const std::optional<QString> editedId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    // The lambda captures nothing and takes the task as a parameter: parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda at the end of this
    // statement.
    return toUi(this, [](QCoro::Task<TypedSave> saving) -> QCoro::Task<QVariantMap> {
        const TypedSave saved = co_await std::move(saving);
        co_return saved.refusal ? uiResult(false, *saved.refusal) : uiResult(true);
    }(saveTypedRule(editedId, *ruleType, value, *ruleAction)));
}

void UserRules::remove(const QString &id) { spawn(deleteRule(id)); }

void UserRules::setEnabled(const QString &id, bool enabled) { spawn(setRuleEnabled(id, enabled)); }

UiTask UserRules::addPreset(int index)
{
    const QList<RulePreset> &all = rulePresets();
    if (index < 0 || index >= all.size())
        return uiResultNow(this, uiResult(false));
    // Copied, as the coroutine needs the preset for its message after the adding is done.
    const RulePreset preset = all[index];
    return toUi(this, [](RulePreset chosen, QCoro::Task<int> adding) -> QCoro::Task<QVariantMap> {
        const int added = co_await std::move(adding);
        co_return uiResult(true, presetMessage(chosen, added));
    }(preset, addPresetRules(preset)));
}

void UserRules::sync() { spawn(syncNow()); }

} // namespace velmora
