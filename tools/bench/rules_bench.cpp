// The rules at their limit of 200: saving one rule with the write of the whole list to the
// settings file (each save rewrites it), building the sing-box configuration that holds them,
// and the start-up's restore step (opening the settings file and reading the rules) for 200
// rules and 190 tombstones against a settings file without rules. Targets: 5 ms, 5 ms, and
// 2 ms more than the empty restore.
//   build/bin/velmora-rules-bench

#include "core/json.h"
#include "core/preferences.h"
#include "core/settingkeys.h"
#include "rules/rule.h"
#include "rules/userrules.h"
#include "tunnel/configbuilder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace velmora;

namespace {

// `active` rules of every type and action, then `tombstones` deleted ones, as stored rules.
QList<Rule> rulesOf(int active, int tombstones)
{
    QList<Rule> rules;
    const QDateTime when = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < active + tombstones; ++i) {
        Rule rule;
        rule.id = QStringLiteral("rule%1").arg(i, 12, 10, QLatin1Char('0'));
        rule.type = allRuleTypes[size_t(i) % allRuleTypes.size()];
        rule.action = allRuleActions[size_t(i / 5) % allRuleActions.size()];
        switch (rule.type) {
        case RuleType::IpCidr:
            rule.value = QStringLiteral("10.%1.%2.0/24").arg(i / 250).arg(i % 250);
            break;
        case RuleType::Package:
            rule.value = QStringLiteral("com.example.app%1").arg(i);
            break;
        case RuleType::DomainKeyword:
            rule.value = QStringLiteral("keyword%1").arg(i);
            break;
        default:
            rule.value = QStringLiteral("site%1.example.com").arg(i);
        }
        rule.deleted = i >= active;
        rule.updatedAt = when;
        rules.append(rule);
    }
    return rules;
}

// A settings file as a user's looks, with the rules given (none: no rules key at all).
QString settingsFile(const QTemporaryDir &folder, const QString &name, const QList<Rule> &rules)
{
    Json settings = {{"onboarded", true}, {"proxyMode", "smart"}, {"ipv6", false}};
    if (!rules.isEmpty())
        settings["rules"] = rulesToJsonText(rules).toStdString();
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(settings.dump(2))) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The restore step of start-up for the rules: the settings file read, then the rules restored.
void restoreFrom(benchmark::State &state, const QList<Rule> &rules)
{
    QTemporaryDir folder;
    const QString path = settingsFile(folder, QStringLiteral("preferences.json"), rules);
    for (auto _ : state) {
        std::unique_ptr<Preferences> preferences = QCoro::waitFor(Preferences::open(path));
        UserRules restored;
        restored.restore(preferences.get());
        benchmark::DoNotOptimize(restored.rules().size());
    }
}

void RestoreWithoutRules(benchmark::State &state) { restoreFrom(state, {}); }
BENCHMARK(RestoreWithoutRules)->Unit(benchmark::kMicrosecond);

void RestoreRulesAndTombstones(benchmark::State &state) { restoreFrom(state, rulesOf(int(state.range(0)), int(state.range(1)))); }
BENCHMARK(RestoreRulesAndTombstones)->Args({200, 190})->Unit(benchmark::kMicrosecond);

// One rule changed among 200 (enabled and disabled in turn), the whole list written to the
// settings file before the save completes.
void SaveOneRule(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = settingsFile(folder, QStringLiteral("preferences.json"), rulesOf(200, 0));
    std::unique_ptr<Preferences> preferences = QCoro::waitFor(Preferences::open(path));
    UserRules rules;
    rules.restore(preferences.get());
    Rule changed = rules.rules().at(100);
    for (auto _ : state) {
        changed.enabled = !changed.enabled;
        if (rules.put(changed))
            state.SkipWithError("refused");
        QCoro::waitFor(rules.store());
    }
}
BENCHMARK(SaveOneRule)->Unit(benchmark::kMicrosecond);

// The configuration of a connection with 200 rules, in Smart mode over one endpoint.
void BuildConfiguration(benchmark::State &state)
{
    TunnelPlan plan;
    plan.endpoints = {Endpoint(QStringLiteral("node"), Json{{"type", "trojan"}, {"tag", "node"}, {"server", "198.51.100.2"},
                                                           {"server_port", 443}, {"password", "pw"}})};
    plan.rules = rulesOf(int(state.range(0)), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(buildSingBoxConfig(plan));
}
BENCHMARK(BuildConfiguration)->Arg(200)->Unit(benchmark::kMicrosecond);

// A hostile rules document of about a megabyte (one object with distinct keys past the limit,
// then brackets left open), read as a synchronised list would be: refused, and quickly.
void ReadHostileMegabyte(benchmark::State &state)
{
    constexpr int MiB = 1 << 20;
    QString text = QStringLiteral(R"([{"k0":0)");
    for (int i = 1; text.size() < MiB / 2; ++i)
        text += QStringLiteral(R"(,"k%1":0)").arg(i);
    text += QStringLiteral("},") + QString(MiB / 2, QLatin1Char('['));
    const QDateTime readAt = QDateTime::currentDateTimeUtc();
    for (auto _ : state)
        benchmark::DoNotOptimize(rulesFromJsonText(text, readAt));
}
BENCHMARK(ReadHostileMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
