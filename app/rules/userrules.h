#pragma once

#include "core/failure.h"
#include "core/json.h"
#include "core/preferences.h"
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

// A synchronisation the account refused, with its reason; every other failure of the way
// there counts as being offline.
class SyncRefused : public Failure {
public:
    using Failure::Failure;
};

// The user's routing rules: every rule, removed ones kept as tombstones until the account
// has them; stored in the settings, synchronised with the account by whoever owns the way
// there, and taken by the tunnel at every connect.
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

    // One synchronisation: sends every rule, adopts the answer's list, keeps what changed here
    // while the request was out, stores the result. Never fails; the outcome is in
    // statusText. Completes with whether the active rules changed. The caller checks that it
    // may run (signed in, none running) and calls finishSync() when it has done its part.
    struct SyncResult {
        bool activeRulesChanged = false;
        bool changedMeanwhile = false; // local changes the backend has not seen yet
    };
    QCoro::Task<SyncResult> synchronise(SyncTransport send);
    void finishSync();
    bool syncing() const { return m_syncing; }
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

private:
    std::function<QDateTime()> m_now;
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
