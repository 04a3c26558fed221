// velmora-cli rule ...: the user's routing rules on this computer, through the same controller
// operations as the rules screens.
//   rule normalize TYPE VALUE        a rule value as Velmora stores it (no profile is read)
//   rule list                        the active rules as JSON, in list order
//   rule add TYPE VALUE ACTION       the new rule's id; the editor's refusals on stderr, exit 1
//   rule delete|enable|disable ID
//   rule preset LABEL                the preset's rules that were not there yet, e.g.
//                                    «Added 2 Alipay rules → Direct»
//   rule sync                        one synchronisation with the account, then its outcome
// Every change is stored, then synchronised when signed in; the command waits for that
// synchronisation (a minute at most) and tells on stderr when it did not reach the account.

#include "commands.h"
#include "controller/appcontroller.h"
#include "output.h"
#include "profile.h"
#include "rules/normalize.h"
#include "rules/presets.h"
#include "rules/rule.h"
#include "rules/userrules.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QStringList>

#include <chrono>

namespace velmora::cli {

namespace {

const char kRuleUsage[] = "usage: velmora-cli [--api URL[,URL...]] rule normalize TYPE VALUE\n"
                          "       velmora-cli [--api URL[,URL...]] rule list|sync\n"
                          "       velmora-cli [--api URL[,URL...]] rule add TYPE VALUE ACTION\n"
                          "       velmora-cli [--api URL[,URL...]] rule delete|enable|disable ID\n"
                          "       velmora-cli [--api URL[,URL...]] rule preset LABEL\n"
                          "TYPE: domain_suffix, domain, domain_keyword, ip_cidr, package; ACTION: proxy, direct, block";

constexpr int kSyncWaitMs = 60000;

int usageError(const QString &what) { return fail(QStringLiteral("velmora-cli rule: %1\n%2").arg(what, QLatin1String(kRuleUsage)), 2); }

int unknownType(const QString &name)
{
    return fail(QStringLiteral("Unknown rule type \"%1\": use domain_suffix, domain, domain_keyword, ip_cidr or package.").arg(name), 2);
}

QStringList presetLabels()
{
    QStringList labels;
    for (const RulePreset &preset : rulePresets())
        labels.append(preset.label);
    return labels;
}

bool synced(const UserRules &rules) { return rules.statusText() == u"Synced to your account"; }

// Waits until no synchronisation runs (one started by a change, and any it started for the
// changes made meanwhile); false when one still runs after a minute.
QCoro::Task<bool> syncSettled(AppController &controller)
{
    const QPointer<UserRules> rules(controller.userRules());
    QDeadlineTimer deadline(kSyncWaitMs);
    while (rules && rules->syncing()) {
        if (deadline.hasExpired())
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    co_return true;
}

// After a change: waits for its synchronisation, and tells when it did not reach the account.
// The change itself is saved on this computer either way.
QCoro::Task<> afterChange(AppController &controller)
{
    const bool settled = co_await syncSettled(controller);
    const UserRules &rules = *controller.userRules();
    if (!settled)
        fail(QStringLiteral("The synchronisation did not finish within a minute; the change is saved on this device."));
    else if (rules.signedIn() && !synced(rules))
        fail(rules.statusText());
}

QCoro::Task<int> listRules(AppController &controller)
{
    Json list = Json::array();
    for (const Rule &rule : controller.userRules()->activeRules())
        list.push_back(ruleToJson(rule));
    outJson(list);
    co_return 0;
}

QCoro::Task<int> addRule(AppController &controller, RuleType type, QString value, RuleAction action)
{
    const UserRules::TypedSave saved = co_await controller.userRules()->saveTypedRule(std::nullopt, type, value, action);
    if (saved.refusal)
        co_return fail(*saved.refusal);
    co_await afterChange(controller);
    out(saved.id);
    co_return 0;
}

// delete, enable or disable the active rule `id`.
QCoro::Task<int> changeRule(AppController &controller, QString action, QString id)
{
    const Rule *found = controller.userRules()->find(id);
    if (!found || found->deleted)
        co_return fail(QStringLiteral("No rule with id \"%1\" (velmora-cli rule list shows them).").arg(id));
    if (action == u"delete") {
        co_await controller.userRules()->deleteRule(id);
    } else {
        const Rule rule = *found;
        co_await controller.userRules()->setRuleEnabled(rule.id, action == u"enable");
    }
    co_await afterChange(controller);
    out(QStringLiteral("%1 %2").arg(action == u"delete" ? QStringLiteral("deleted") : action + QStringLiteral("d"), id));
    co_return 0;
}

QCoro::Task<int> addPreset(AppController &controller, RulePreset preset)
{
    const int added = co_await controller.userRules()->addPresetRules(preset);
    co_await afterChange(controller);
    out(UserRules::presetMessage(preset, added));
    co_return 0;
}

// Synced or signed out: the status on stdout, exit 0. Offline or refused by the account: on
// stderr, exit 1; the rules stay as they were here.
QCoro::Task<int> syncRules(AppController &controller)
{
    co_await controller.userRules()->syncNow();
    const bool settled = co_await syncSettled(controller);
    if (!settled)
        co_return fail(QStringLiteral("The synchronisation did not finish within a minute."));
    const UserRules &rules = *controller.userRules();
    if (rules.signedIn() && !synced(rules))
        co_return fail(rules.statusText());
    out(rules.statusText());
    co_return 0;
}

int normalizeCommand(const QStringList &args)
{
    if (args.size() != 3)
        return usageError(QStringLiteral("normalize takes TYPE and VALUE, %1 given").arg(args.size() - 1));
    const auto type = ruleTypeFromJsonName(args[1]);
    if (!type)
        return unknownType(args[1]);
    const NormalizedValue normalized = normalizeRuleValue(*type, args[2]);
    if (!normalized.ok())
        return fail(normalized.error);
    out(normalized.value);
    return 0;
}

} // namespace

int ruleCommand(const QStringList &args)
{
    const QString action = args.value(0);
    if (action == u"normalize")
        return normalizeCommand(args);
    const QStringList rest = args.mid(1);
    const auto takes = [&](qsizetype count, const char *what) -> std::optional<int> {
        if (rest.size() == count)
            return std::nullopt;
        return usageError(QStringLiteral("%1 takes %2, %3 given").arg(action, QLatin1String(what)).arg(rest.size()));
    };

    if (action == u"list" || action == u"sync") {
        if (const auto wrong = takes(0, "no arguments"))
            return *wrong;
        return runOnProfile([action](AppController &controller) { return action == u"list" ? listRules(controller) : syncRules(controller); });
    }
    if (action == u"add") {
        if (const auto wrong = takes(3, "TYPE, VALUE and ACTION"))
            return *wrong;
        const auto type = ruleTypeFromJsonName(rest[0]);
        if (!type)
            return unknownType(rest[0]);
        const auto ruleAction = ruleActionFromName(rest[2]);
        if (!ruleAction)
            return fail(QStringLiteral("Unknown rule action \"%1\": use proxy, direct or block.").arg(rest[2]), 2);
        const QString value = rest[1];
        return runOnProfile([type = *type, value, ruleAction = *ruleAction](AppController &controller) {
            return addRule(controller, type, value, ruleAction);
        });
    }
    if (action == u"delete" || action == u"enable" || action == u"disable") {
        if (const auto wrong = takes(1, "ID"))
            return *wrong;
        const QString id = rest[0];
        return runOnProfile([action, id](AppController &controller) { return changeRule(controller, action, id); });
    }
    if (action == u"preset") {
        if (const auto wrong = takes(1, "LABEL"))
            return *wrong;
        for (const RulePreset &preset : rulePresets()) {
            if (preset.label.compare(rest[0], Qt::CaseInsensitive) == 0)
                return runOnProfile([preset](AppController &controller) { return addPreset(controller, preset); });
        }
        return fail(QStringLiteral("Unknown preset \"%1\": use one of %2.").arg(rest[0], presetLabels().join(QStringLiteral(", "))));
    }
    if (action.isEmpty())
        return usageError(QStringLiteral("a subcommand is needed"));
    return usageError(QStringLiteral("unknown subcommand \"%1\"").arg(action));
}

} // namespace velmora::cli
