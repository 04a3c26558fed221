#pragma once

#include "core/failure.h"
#include "core/json.h"
#include "core/preferences.h"
#include "core/uitask.h"
#include "rules/normalize.h"
#include "rules/presets.h"
#include "rules/rule.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>

namespace velmora {

// The user's routing rules: every rule, removed ones kept as tombstones until the account
// has them; stored in the settings, synchronised with the account through the way there the
// owner hands in, and taken by the tunnel at every connect. Each change of the active rules
// is told once by activeRulesChanged(), after it is stored.
class UserRules : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
    // The rules screen's status line: "Syncing…", the last outcome, or the signed-out text.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY changed)
    Q_PROPERTY(int limit READ limit CONSTANT)
    // Active rules the tunnel leaves out because their values are not valid.
    Q_PROPERTY(int unusableCount READ unusableCount NOTIFY changed)
    // The editor's choices: {key, label, icon, placeholder} per type in declaration order, and
    // {index, label, action, actionLabel, actionColour, chip} per preset.
    Q_PROPERTY(QVariantList types READ types CONSTANT)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)

public:
    static constexpr int kLimit = 200;
    // What a synchronisation sends and receives: the rules' JSON forms, the answer's object.
    // It throws Refused when the account refuses (its reason is shown); any other failure
    // counts as being offline.
    using SyncTransport = std::function<QCoro::Task<Json>(Json rules)>;

    explicit UserRules(std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); }, QObject *parent = nullptr);

    // Restore: the stored list (absent: none; not a list of objects: none, the text kept
    // until the next save); `preferences` keeps later changes.
    void restore(Preferences *preferences);

    // Every rule, deleted ones included, in list order.
    const QList<Rule> &rules() const { return m_rules; }
    // The rules not deleted, in list order.
    QList<Rule> activeRules() const;
    const Rule *find(const QString &id) const;

    // Puts `rule` in place of the rule with its id (deleted ones included) or at the end,
    // stamped with the current time; refuses a new rule beyond the limit with its text.
    std::optional<QString> put(Rule rule);
    // Marks the first rule with `id` deleted, stamped now; false when there is none.
    bool markDeleted(const QString &id);
    // Whether an active rule other than `id` has this type and (normalised) value.
    bool isDuplicate(RuleType type, const QString &value, const std::optional<QString> &id) const;
    // Writes the whole list to the settings; a failed write is told by the settings file.
    QCoro::Task<> store();

    // The operations on the rules: each change is stored, told by activeRulesChanged() and
    // then synchronised when signed in.
    // Saves `rule` (replacing the rule with its id); the refusal text of a new rule beyond the limit.
    QCoro::Task<std::optional<QString>> saveRule(Rule rule);
    // The editor's save of a typed value: `id` none for a new rule. The value normalised, then
    // refused with the value's error, "That rule already exists" or the limit text; otherwise
    // saved as saveRule does. The saved rule's id, or the refusal.
    struct TypedSave {
        QString id;
        std::optional<QString> refusal;
    };
    QCoro::Task<TypedSave> saveTypedRule(std::optional<QString> id, RuleType type, QString value, RuleAction action);
    QCoro::Task<> deleteRule(QString id);
    QCoro::Task<> setRuleEnabled(QString id, bool enabled);
    // The preset's values as rules, stored together; how many became rules.
    QCoro::Task<int> addPresetRules(RulePreset preset);

    // The way to the account; none until the owner hands one in.
    void setSyncTransport(SyncTransport send) { m_send = std::move(send); }
    // One synchronisation when signed in and none runs: sends every rule, adopts the answer's
    // list, keeps what changed here while the request was out, stores the result, and runs
    // again for those changes. Never fails; the outcome is in statusText.
    QCoro::Task<> syncNow();
    bool syncing() const { return m_syncing; }

    // The screens' entry points. save: `id` empty for a new rule, `type` and `action` by their
    // stored names; resolves to {ok, message} with the text to show under the field.
    Q_INVOKABLE velmora::UiTask save(const QString &id, const QString &type, const QString &value, const QString &action);
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void setEnabled(const QString &id, bool enabled);
    // Resolves to {ok, message}: «Added 4 Netflix rules → Proxy».
    Q_INVOKABLE velmora::UiTask addPreset(int index);
    Q_INVOKABLE void sync();
    const QString &syncMessage() const { return m_syncMessage; }

    void setSignedIn(bool signedIn);
    bool signedIn() const { return m_signedIn; }
    QString statusText() const;
    int activeCount() const;
    int limit() const { return kLimit; }
    int unusableCount() const { return unusableRuleCount(m_rules); }

    // The rules screen's rows for a search text (trimmed, any case; empty: all active rules):
    // {id, type, typeLabel, icon, value, action, actionLabel, actionColour, enabled}.
    Q_INVOKABLE QVariantList rows(const QString &search) const;
    // «Added 4 Netflix rules → Proxy».
    static QString presetMessage(const RulePreset &preset, int added);

    static QVariantList types();
    static QVariantList actions();
    static QVariantList presets();

Q_SIGNALS:
    void changed();
    // The active rules changed (by the user here or by a synchronisation) and are stored: a
    // running tunnel takes them by reconnecting.
    void activeRulesChanged();

public:
    // syncNow()'s one exchange, without the signal and the run for later changes: sends
    // every rule, adopts the answer's list, keeps what changed here while the request was
    // out, stores the result. Never fails.
    struct SyncResult {
        bool activeRulesChanged = false;
        bool changedMeanwhile = false; // local changes the backend has not seen yet
    };
    QCoro::Task<SyncResult> synchronise();

private:
    // Stores the list, tells the change and synchronises it.
    QCoro::Task<> afterChange();

    std::function<QDateTime()> m_now;
    SyncTransport m_send;
    Preferences *m_preferences = nullptr;
    QList<Rule> m_rules;
    bool m_syncing = false;
    QString m_syncMessage;
    bool m_signedIn = false;
};

// The rules of a list of rule objects; none when it is not a list or holds an entry that is
// not an object (objects that are not rules are skipped).
std::optional<QList<Rule>> rulesFromJsonList(const Json &list, const QDateTime &now);

} // namespace velmora
