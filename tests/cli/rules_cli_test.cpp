// velmora-cli's rule commands: two computers of one account sharing their rules through the
// real velmora-dev-backend, a signed-out computer keeping its rules to itself, the editor's
// refusals, and the configuration built from the stored rules as the real sing-box checks it.
// Each computer is a profile of its own (devbackendprofile.h).

#include "devbackendprofile.h"
#include "loopbackhttp.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using namespace velmora::clitest;

// velmora-cli ARGS on `profile`, without the lines the keyring's D-Bus session adds to
// standard error, so that what velmora-cli says can be compared whole.
Result run(Profile &profile, const QStringList &args)
{
    Result r = profile.run(args);
    QByteArray said;
    for (const QByteArray &line : r.err.split('\n'))
        if (!line.isEmpty() && !line.startsWith("dbus-daemon["))
            said += line + '\n';
    r.err = said;
    return r;
}

// velmora-cli [--api API] rule ARGS on `profile`.
Result rule(Profile &profile, const QString &api, const QStringList &args)
{
    QStringList all;
    if (!api.isEmpty())
        all << QStringLiteral("--api") << api;
    all << QStringLiteral("rule");
    return run(profile, all + args);
}

// The active rules `rule list` prints.
Json listed(Profile &profile, const QString &api)
{
    const Result r = rule(profile, api, {QStringLiteral("list")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const Json list = parsed(r.out);
    EXPECT_TRUE(list.is_array()) << r.out.toStdString();
    return list.is_array() ? list : Json::array();
}

// `rule add`'s id; empty (and a failure) when it was refused.
QString added(Profile &profile, const QString &api, const char *type, const char *value, const char *action)
{
    const Result r = rule(profile, api, {QStringLiteral("add"), QLatin1String(type), QLatin1String(value), QLatin1String(action)});
    EXPECT_EQ(r.code, 0) << type << ' ' << value << ' ' << r.err.toStdString();
    return QString::fromLatin1(r.out.trimmed());
}

const Json *findRule(const Json &list, const QString &id)
{
    for (const Json &entry : list)
        if (entry.value("id", "") == id.toStdString())
            return &entry;
    return nullptr;
}

// The settings file's stored rule list (tombstones included), parsed.
Json storedRules(const Profile &profile)
{
    QFile file(profile.settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    const Json settings = parsed(file.readAll());
    if (!settings.is_object() || !settings.contains("rules") || !settings["rules"].is_string())
        return Json();
    return parsed(QByteArray::fromStdString(settings["rules"].get<std::string>()));
}

// One location to build configurations for, as `velmora-cli parse` prints it.
QByteArray endpointsFile(const QTemporaryDir &folder)
{
    QProcess parse;
    parse.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"), {QStringLiteral("parse")});
    parse.write("trojan://pw@127.0.0.2:9#t");
    parse.closeWriteChannel();
    const Result r = Profile::finish(parse);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString path = folder.filePath(QStringLiteral("endpoints.json"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(r.out);
    return path.toUtf8();
}

TEST(RulesCli, TwoComputersOfOneAccountShareAddsChangesAndDeletions)
{
    DevBackend backend;
    ASSERT_FALSE(backend.url().isEmpty());
    const QString api = backend.url();
    const QString email = QStringLiteral("erin@example.com");
    Profile a;
    Profile b;
    ASSERT_EQ(signIn(a, backend, api, email).code, 0);
    ASSERT_EQ(signIn(b, backend, api, email).code, 0);

    // Added on A, normalised; synchronised before the command ends, so nothing is said.
    const Result add = rule(a, api, {QStringLiteral("add"), QStringLiteral("domain_suffix"), QStringLiteral("HTTPS://Example.COM/x"),
                                     QStringLiteral("direct")});
    ASSERT_EQ(add.code, 0) << add.err.toStdString();
    EXPECT_TRUE(add.err.isEmpty()) << add.err.toStdString();
    const QString id = QString::fromLatin1(add.out.trimmed());
    ASSERT_EQ(id.size(), 16) << add.out.toStdString();

    const Result synced = rule(b, api, {QStringLiteral("sync")});
    EXPECT_EQ(synced.code, 0) << synced.err.toStdString();
    EXPECT_EQ(synced.out, "Synced to your account\n");
    const Json onB = listed(b, api);
    ASSERT_EQ(onB.size(), 1u) << onB.dump();
    EXPECT_EQ(onB[0].value("id", ""), id.toStdString());
    EXPECT_EQ(onB[0].value("type", ""), "domain_suffix");
    EXPECT_EQ(onB[0].value("value", ""), "example.com");
    EXPECT_EQ(onB[0].value("action", ""), "direct");
    EXPECT_EQ(onB[0].value("enabled", false), true);
    EXPECT_EQ(listed(a, api), onB); // the same rule, the same updated_at

    // Disabled on B: A has it disabled at its next start.
    const Result disabled = rule(b, api, {QStringLiteral("disable"), id});
    EXPECT_EQ(disabled.code, 0) << disabled.err.toStdString();
    EXPECT_EQ(disabled.out, "disabled " + id.toLatin1() + '\n');
    const Json disabledOnA = listed(a, api);
    ASSERT_EQ(disabledOnA.size(), 1u);
    EXPECT_EQ(disabledOnA[0].value("enabled", true), false);

    // A preset on B, twice: the second adds nothing. A gets all three.
    const Result preset = rule(b, api, {QStringLiteral("preset"), QStringLiteral("alipay")});
    EXPECT_EQ(preset.code, 0) << preset.err.toStdString();
    EXPECT_EQ(preset.out, "Added 3 Alipay rules → Direct\n");
    EXPECT_EQ(rule(b, api, {QStringLiteral("preset"), QStringLiteral("Alipay")}).out, "Added 0 Alipay rules → Direct\n");
    EXPECT_EQ(listed(a, api).size(), 4u);

    // Deleted on A: the tombstone travels, B no longer lists the rule and keeps it as deleted.
    const Result deleted = rule(a, api, {QStringLiteral("delete"), id});
    EXPECT_EQ(deleted.code, 0) << deleted.err.toStdString();
    EXPECT_EQ(deleted.out, "deleted " + id.toLatin1() + '\n');
    EXPECT_EQ(rule(b, api, {QStringLiteral("sync")}).code, 0);
    const Json afterDelete = listed(b, api);
    EXPECT_EQ(afterDelete.size(), 3u) << afterDelete.dump();
    EXPECT_EQ(findRule(afterDelete, id), nullptr);
    const Json storedOnB = storedRules(b);
    const Json *tombstone = findRule(storedOnB, id);
    ASSERT_NE(tombstone, nullptr);
    EXPECT_EQ(tombstone->value("deleted", false), true);
    // A deleted rule is no rule to change any more.
    const Result again = rule(a, api, {QStringLiteral("enable"), id});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.startsWith("No rule with id \"" + id.toLatin1() + '"')) << again.err.toStdString();

    // The backend gone: the sync says so and fails, the list stays; a change is still saved
    // here, and the command says it did not reach the account.
    backend.stop();
    const Json before = listed(a, api);
    const Result offline = rule(a, api, {QStringLiteral("sync")});
    EXPECT_EQ(offline.code, 1);
    EXPECT_EQ(offline.err, "Offline — saved on this device\n");
    EXPECT_TRUE(offline.out.isEmpty());
    EXPECT_EQ(listed(a, api), before);
    const Result offlineAdd = rule(a, api, {QStringLiteral("add"), QStringLiteral("ip_cidr"), QStringLiteral("10.1.2.3/16"), QStringLiteral("block")});
    EXPECT_EQ(offlineAdd.code, 0) << offlineAdd.err.toStdString();
    EXPECT_EQ(offlineAdd.err, "Offline — saved on this device\n");
    const Json withOffline = listed(a, api);
    ASSERT_EQ(withOffline.size(), before.size() + 1);
    EXPECT_EQ(withOffline.back().value("value", ""), "10.1.0.0/16");
}

TEST(RulesCli, SignedOutChangesAreKeptHereAndNothingIsSent)
{
    // An account server that would take any connection: none may come.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString api = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    Profile profile;

    const QString id = added(profile, api, "domain_keyword", "Tracker", "block");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(rule(profile, api, {QStringLiteral("preset"), QStringLiteral("chinese BANKS")}).out, "Added 6 Chinese banks rules → Direct\n");
    EXPECT_EQ(rule(profile, api, {QStringLiteral("disable"), id}).code, 0);
    const Result sync = rule(profile, api, {QStringLiteral("sync")});
    EXPECT_EQ(sync.code, 0) << sync.err.toStdString();
    EXPECT_EQ(sync.out, "Saved on this device · sign in to sync\n");
    EXPECT_TRUE(sync.err.isEmpty()) << sync.err.toStdString();

    const Json list = listed(profile, api);
    ASSERT_EQ(list.size(), 7u) << list.dump();
    EXPECT_EQ(list[0].value("value", ""), "tracker");
    EXPECT_EQ(list[0].value("enabled", true), false);
    EXPECT_EQ(rule(profile, api, {QStringLiteral("delete"), id}).code, 0);
    EXPECT_EQ(listed(profile, api).size(), 6u);
    EXPECT_FALSE(server.waitForNewConnection(200));
}

TEST(RulesCli, RefusalsExitOneWithTheEditorsTexts)
{
    Profile profile;
    const QString api = velmora::test::LoopbackHttp::deadUrl();
    ASSERT_FALSE(added(profile, api, "domain", "www.example.com", "proxy").isEmpty());

    struct Case {
        const char *name;
        QStringList args;
        int code;
        QByteArray said; // all of stderr
    };
    const Case cases[] = {
        {"bad IPv4", {"add", "ip_cidr", "10.0.0.300", "block"}, 1, "Invalid IPv4 address\n"},
        {"bad domain", {"add", "domain_suffix", "not a domain", "proxy"}, 1, "Enter a domain like example.com\n"},
        {"bad keyword", {"add", "domain_keyword", "a", "proxy"}, 1, "Use 2–63 letters, digits, dots or dashes\n"},
        // The same type and value once normalised, whatever the action.
        {"duplicate", {"add", "domain", " HTTP://WWW.Example.com/path ", "direct"}, 1, "That rule already exists\n"},
        {"unknown id", {"delete", "0123456789abcdef"}, 1,
         "No rule with id \"0123456789abcdef\" (velmora-cli rule list shows them).\n"},
        {"unknown preset", {"preset", "Spotify"}, 1,
         "Unknown preset \"Spotify\": use one of Google, YouTube, ChatGPT, Netflix, Chinese banks, Alipay, WeChat.\n"},
        {"unknown type", {"add", "url", "x", "proxy"}, 2,
         "Unknown rule type \"url\": use domain_suffix, domain, domain_keyword, ip_cidr or package.\n"},
        {"unknown action", {"add", "domain", "x.org", "reject"}, 2, "Unknown rule action \"reject\": use proxy, direct or block.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = rule(profile, api, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.said);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_EQ(listed(profile, api).size(), 1u);
}

TEST(RulesCli, TheTwoHundredAndFirstActiveRuleIsRefusedAndTombstonesDoNotCount)
{
    Profile profile;
    const QString api = velmora::test::LoopbackHttp::deadUrl();
    // 199 active rules and 5 tombstones, as a settings file holds them.
    Json rules = Json::array();
    for (int i = 0; i < 204; ++i) {
        Json entry = {{"id", "r" + std::to_string(i)}, {"type", "domain_suffix"}, {"value", "site" + std::to_string(i) + ".example"},
                      {"action", "proxy"},           {"enabled", true},         {"updated_at", "2026-01-01T00:00:00.000Z"}};
        if (i >= 199)
            entry["deleted"] = true;
        rules.push_back(std::move(entry));
    }
    QDir().mkpath(QFileInfo(profile.settingsFile()).path());
    QFile settings(profile.settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QByteArray::fromStdString(Json{{"onboarded", true}, {"rules", rules.dump()}}.dump()));
    settings.close();

    const QString last = added(profile, api, "domain_suffix", "two-hundred.example", "direct");
    ASSERT_FALSE(last.isEmpty());
    const Result refused = rule(profile, api, {QStringLiteral("add"), QStringLiteral("package"), QStringLiteral("com.example.app"),
                                               QStringLiteral("proxy")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Rule limit reached (200)\n");
    // A preset at the limit adds what fits: nothing.
    EXPECT_EQ(rule(profile, api, {QStringLiteral("preset"), QStringLiteral("WeChat")}).out, "Added 0 WeChat rules → Direct\n");
    EXPECT_EQ(listed(profile, api).size(), 200u);

    // A deletion makes room again.
    EXPECT_EQ(rule(profile, api, {QStringLiteral("delete"), last}).code, 0);
    EXPECT_FALSE(added(profile, api, "package", "com.example.app", "proxy").isEmpty());
}

// Every type with every action, then every preset: the configuration `config` builds from the
// stored rules is one the real sing-box accepts, in both modes, and holds exactly the enabled
// active rules.
TEST(RulesCli, SingBoxAcceptsTheConfigurationOfEveryRuleKindAndEveryPreset)
{
    const QString bin = qEnvironmentVariable("VELMORA_BIN_DIR");
    if (!QFile::exists(bin + QStringLiteral("/sing-box")))
        GTEST_SKIP() << "no sing-box beside velmora-cli";
    QTemporaryDir folder;
    const QString endpoints = QString::fromUtf8(endpointsFile(folder));
    const QString api = velmora::test::LoopbackHttp::deadUrl();
    QStringList modes{QStringLiteral("secure")};
    if (QFile::exists(bin + QStringLiteral("/assets/rules/geosite-cn.srs")))
        modes << QStringLiteral("smart");
    const auto check = [&](Profile &profile, const char *what) {
        Json config;
        for (const QString &mode : modes) {
            SCOPED_TRACE(std::string(what) + ", " + mode.toStdString());
            const Result r = run(profile, {QStringLiteral("config"), QStringLiteral("--endpoints"), endpoints, QStringLiteral("--mode"),
                                          mode, QStringLiteral("--check")});
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            config = parsed(r.out);
        }
        return config.dump();
    };

    struct Kind {
        const char *type;
        const char *value; // {a}: the action, {n}: its number; the same value twice is a duplicate
    };
    const Kind kinds[] = {
        {"domain_suffix", "{a}.example.com"}, {"domain", "www.{a}.example.org"}, {"domain_keyword", "{a}-keyword"},
        {"ip_cidr", "10.{n}.0.0/16"},         {"package", "com.example.{a}"},
    };
    Profile every;
    QString disabledId;
    QString deletedId;
    QStringList values;
    for (const Kind &kind : kinds) {
        int n = 0;
        for (const char *action : {"proxy", "direct", "block"}) {
            const QString value = QString::fromLatin1(kind.value)
                                      .replace(QStringLiteral("{a}"), QLatin1String(action))
                                      .replace(QStringLiteral("{n}"), QString::number(++n));
            const QString id = added(every, api, kind.type, value.toLatin1().constData(), action);
            values << value;
            if (QLatin1String(kind.type) == u"ip_cidr" && n == 3)
                disabledId = id;
            if (QLatin1String(kind.type) == u"domain" && n == 2)
                deletedId = id;
        }
    }
    // An IPv6 network as well, among the proxied ones.
    ASSERT_FALSE(added(every, api, "ip_cidr", "2001:DB8::/32", "proxy").isEmpty());
    ASSERT_EQ(listed(every, api).size(), 16u);
    const std::string all = check(every, "every kind");
    for (const QString &value : values)
        EXPECT_NE(all.find(value.toStdString()), std::string::npos) << value.toStdString();
    EXPECT_NE(all.find("2001:db8::/32"), std::string::npos);

    // A disabled rule and a deleted one are left out.
    ASSERT_EQ(rule(every, api, {QStringLiteral("disable"), disabledId}).code, 0);
    ASSERT_EQ(rule(every, api, {QStringLiteral("delete"), deletedId}).code, 0);
    const std::string fewer = check(every, "one disabled, one deleted");
    EXPECT_EQ(fewer.find("10.3.0.0/16"), std::string::npos);
    EXPECT_EQ(fewer.find("www.direct.example.org"), std::string::npos);
    EXPECT_NE(fewer.find("10.2.0.0/16"), std::string::npos);

    // --rules still takes a file instead of the stored rules.
    const QString rulesPath = folder.filePath(QStringLiteral("rules.json"));
    QFile rulesFile(rulesPath);
    ASSERT_TRUE(rulesFile.open(QIODevice::WriteOnly));
    rulesFile.write(R"([{"id":"f","type":"domain","value":"from-file.example","action":"block"}])");
    rulesFile.close();
    const Result fromFile = every.run({QStringLiteral("config"), QStringLiteral("--endpoints"), endpoints, QStringLiteral("--rules"), rulesPath});
    EXPECT_EQ(fromFile.code, 0) << fromFile.err.toStdString();
    EXPECT_TRUE(fromFile.out.contains("from-file.example"));
    EXPECT_FALSE(fromFile.out.contains("proxy.example.com"));

    Profile presets;
    int total = 0;
    for (const char *label : {"Google", "YouTube", "ChatGPT", "Netflix", "Chinese banks", "Alipay", "WeChat"}) {
        const Result r = rule(presets, api, {QStringLiteral("preset"), QLatin1String(label)});
        EXPECT_EQ(r.code, 0) << label << ' ' << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("Added ")) << r.out.toStdString();
        total += r.out.mid(6).split(' ').value(0).toInt();
    }
    EXPECT_EQ(qsizetype(listed(presets, api).size()), total);
    const std::string withPresets = check(presets, "every preset");
    for (const char *value : {"google.com", "youtu.be", "chatgpt.com", "nflxvideo.net", "icbc.com.cn", "alipay.cn", "weixin.qq.com"})
        EXPECT_NE(withPresets.find(value), std::string::npos) << value;
}

} // namespace
