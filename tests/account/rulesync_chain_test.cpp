// Rule synchronisation through the controller: between two computers of one account on the
// real development backend, and against a request the test holds open while the user edits.
#include "computer.h"
#include "devbackend.h"
#include "loopbackhttp.h"
#include "rules/presets.h"
#include "rules/userrules.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::Computer;
using velmora::test::DevBackend;
using velmora::test::LoopbackHttp;
using velmora::test::runTask;
using velmora::test::signIn;
using velmora::test::waitUntil;

namespace {

Rule rule(const char *id, const char *value, RuleAction action = RuleAction::Proxy)
{
    return Rule{.id = QString::fromLatin1(id), .type = RuleType::DomainSuffix, .value = QString::fromLatin1(value), .action = action};
}

// id, and † for a tombstone, of every rule in list order.
QStringList ids(const QList<Rule> &rules)
{
    QStringList list;
    for (const Rule &r : rules)
        list << r.id + (r.deleted ? QStringLiteral("†") : QString());
    return list;
}

QStringList activeValues(const QList<Rule> &rules)
{
    QStringList list;
    for (const Rule &r : rules)
        if (!r.deleted)
            list << r.value;
    return list;
}

bool settled(AppController &app) { return waitUntil([&] { return !app.userRules()->syncing(); }, 20000); }

const RulePreset &preset(const char *label)
{
    for (const RulePreset &p : rulePresets())
        if (p.label == QLatin1String(label))
            return p;
    throw std::runtime_error("no such preset");
}

} // namespace

TEST(RuleSyncChain, TombstonesTravelBetweenTwoComputers)
{
    DevBackend backend;
    Computer first, second;
    AppController &a = first.start(backend.url());
    AppController &b = second.start(backend.url());
    // Rules made before signing in go to the account with the first synchronisation.
    runTask(a.userRules()->saveRule(rule("early", "early.example")));
    EXPECT_FALSE(a.userRules()->syncing());
    signIn(a, backend);
    ASSERT_TRUE(settled(a));
    signIn(b, backend);
    ASSERT_TRUE(settled(b));
    EXPECT_EQ(activeValues(b.userRules()->rules()), QStringList{QStringLiteral("early.example")});
    EXPECT_EQ(b.userRules()->statusText(), QStringLiteral("Synced to your account"));

    runTask(a.userRules()->saveRule(rule("r1", "travel.example", RuleAction::Direct)));
    ASSERT_TRUE(settled(a));
    runTask(b.userRules()->syncNow());
    EXPECT_EQ(activeValues(b.userRules()->rules()), (QStringList{QStringLiteral("early.example"), QStringLiteral("travel.example")}));

    runTask(a.userRules()->deleteRule(QStringLiteral("r1")));
    ASSERT_TRUE(settled(a));
    runTask(b.userRules()->syncNow());
    EXPECT_EQ(activeValues(b.userRules()->rules()), QStringList{QStringLiteral("early.example")});
    EXPECT_TRUE(ids(b.userRules()->rules()).contains(QStringLiteral("r1†")));

    // Offline the list stays, and says so.
    backend.stop();
    runTask(b.userRules()->syncNow(), 30000);
    EXPECT_EQ(b.userRules()->statusText(), QStringLiteral("Offline — saved on this device"));
    EXPECT_EQ(activeValues(b.userRules()->rules()), QStringList{QStringLiteral("early.example")});
}

// The user edits, deletes and adds a preset while one synchronisation's request is held open:
// its answer loses none of it, and one more synchronisation brings it all to the account.
TEST(RuleSyncChain, ChangesDuringAHeldSynchronisationAreKeptAndSentNext)
{
    LoopbackHttp server([](const LoopbackHttp::Request &request) {
        if (request.path.endsWith("/v1/rules/sync"))
            return LoopbackHttp::Reply{.kind = LoopbackHttp::Reply::Kind::Held};
        return LoopbackHttp::Reply{.body = R"({"servers":[]})"};
    });
    Computer computer;
    runTask(computer.store->write(QStringLiteral("token"), QStringLiteral("session")));
    {
        // Two rules from an earlier run.
        AppController &before = computer.start(QString());
        runTask(before.userRules()->saveRule(rule("edit", "edit.example")));
        runTask(before.userRules()->saveRule(rule("remove", "remove.example")));
    }
    AppController &app = computer.start(server.url()); // signed in: restore starts a synchronisation
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    EXPECT_TRUE(app.userRules()->syncing());

    Rule edited = app.userRules()->rules()[0];
    edited.action = RuleAction::Block;
    EXPECT_FALSE(runTask(app.userRules()->saveRule(edited)).has_value());
    runTask(app.userRules()->deleteRule(QStringLiteral("remove")));
    EXPECT_EQ(runTask(app.userRules()->addPresetRules(preset("Alipay"))), 3);
    EXPECT_EQ(server.heldCount(), 1); // no second synchronisation while one runs

    // The account answers what it was sent, plus a rule from another computer.
    const auto echo = [](const LoopbackHttp::Request &request) {
        Json answer = Json::parse(request.body.toStdString());
        if (!request.body.contains("elsewhere"))
            answer["rules"].push_back(Json{{"id", "elsewhere"}, {"type", "domain"}, {"value", "other.example"}, {"action", "direct"},
                                           {"enabled", true}, {"updated_at", "2026-12-16T00:00:00.000Z"}});
        return LoopbackHttp::Reply{.body = QByteArray::fromStdString(answer.dump())};
    };
    server.release(echo);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; })); // the next one, with the changes
    const QStringList expected{QStringLiteral("edit"), QStringLiteral("remove†"), QStringLiteral("elsewhere")};
    EXPECT_EQ(ids(app.userRules()->rules()).mid(0, 3), expected);
    EXPECT_EQ(app.userRules()->rules().size(), 6);
    EXPECT_EQ(app.userRules()->rules()[0].action, RuleAction::Block);

    const Json second = Json::parse(server.requests().last().body.toStdString())["rules"];
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[0]["action"], "block");
    EXPECT_EQ(second[1]["deleted"], true);
    EXPECT_EQ(second[3]["type"], "domain_suffix");

    server.release(echo);
    ASSERT_TRUE(waitUntil([&] { return !app.userRules()->syncing(); }));
    EXPECT_EQ(app.userRules()->rules().size(), 6);
    EXPECT_EQ(app.userRules()->statusText(), QStringLiteral("Synced to your account"));
    EXPECT_EQ(server.heldCount(), 0);
}
