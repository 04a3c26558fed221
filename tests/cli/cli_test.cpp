// velmora-cli as a user runs it: arguments in, text and an exit code out.

#include "core/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using velmora::Json;

namespace {

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result cli(const QStringList &args, const QByteArray &input = {}, const QStringList &environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"), args);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(20000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// velmora-cli connect in a throwaway home, local proxy only, settings in memory, and no
// sing-box where it looks: nothing is launched, so it is safe anywhere.
QStringList connectEnvironment(const QTemporaryDir &home)
{
    return {QStringLiteral("HOME=") + home.path(),
            QStringLiteral("XDG_CONFIG_HOME="),
            QStringLiteral("XDG_STATE_HOME="),
            QStringLiteral("VELMORA_FORCE_PROXY=1"),
            QStringLiteral("GSETTINGS_BACKEND=memory"),
            QStringLiteral("ZENTREL_SINGBOX=") + home.filePath(QStringLiteral("no-sing-box"))};
}

QByteArray fixture(const char *name)
{
    QFile f(qEnvironmentVariable("VELMORA_TEST_DATA") + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Cli, ParsePrintsTheLocationsExactlyAsTheyWillBeWritten)
{
    const QString file = qEnvironmentVariable("VELMORA_TEST_DATA") + QStringLiteral("/mixed.txt");
    const Result fromFile = cli({"parse", "--catalogue", file});
    ASSERT_EQ(fromFile.code, 0) << fromFile.err.toStdString();
    // Same keys in the same order, compared as text after one compact dump.
    EXPECT_EQ(Json::parse(fromFile.out.toStdString()).dump(), Json::parse(fixture("mixed.catalogue.json").toStdString()).dump());

    const Result fromStdin = cli({"parse"}, fixture("mixed.txt"));
    ASSERT_EQ(fromStdin.code, 0);
    const Json plain = Json::parse(fromStdin.out.toStdString());
    EXPECT_EQ(plain[0]["name"], "sg1"); // no known names without --catalogue
    EXPECT_EQ(plain[0]["preferred"], false);
}

TEST(Cli, ParseFailuresGoToStandardErrorWithExitCodeOne)
{
    const Result bad = cli({"parse"}, "{\"outbounds\":{}}");
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_EQ(bad.err.trimmed(), "\"outbounds\" in the configuration must be a list.");
    EXPECT_EQ(cli({"parse", "/nonexistent/servers.txt"}).code, 1);
    EXPECT_EQ(cli({"parse"}, "").out.trimmed(), "[]");
}

TEST(Cli, RuleNormalize)
{
    struct Case {
        const char *type;
        const char *value;
        int code;
        const char *output;
    };
    const Case cases[] = {
        {"domain_suffix", "HTTPS://Mail.Example.COM/inbox", 0, "mail.example.com"},
        {"ip_cidr", "10.1.2.3/8", 0, "10.0.0.0/8"},
        {"package", "com.tencent.mm", 0, "com.tencent.mm"},
        {"domain", "localhost", 1, "Enter a domain like example.com"},
        {"ip_cidr", "::1/129", 1, "Invalid IPv6 prefix"},
        {"domain_keyword", "a", 1, "Use 2–63 letters, digits, dots or dashes"},
        {"package_name", "com.x.y", 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const Result r = cli({"rule", "normalize", c.type, QString::fromUtf8(c.value)});
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(r.out.trimmed(), QByteArray(c.output));
        } else if (c.output) {
            EXPECT_EQ(r.err.trimmed(), QByteArray(c.output));
        }
    }
    EXPECT_EQ(cli({"rule", "normalize", "domain"}).code, 2);
    EXPECT_EQ(cli({"frobnicate"}).code, 2);
}

TEST(Cli, ConfigBuildsFromWhatParsePrints)
{
    const Result parsed = cli({"parse", qEnvironmentVariable("VELMORA_TEST_DATA") + QStringLiteral("/mixed.txt")});
    ASSERT_EQ(parsed.code, 0) << parsed.err.toStdString();
    // Every endpoint of every location, in order.
    Json tags = Json::array();
    for (const Json &location : Json::parse(parsed.out.toStdString()))
        for (const Json &endpoint : location["endpoints"])
            tags.push_back(endpoint["tag"]);
    ASSERT_GT(tags.size(), 1u);

    const Result several = cli({"config", "--endpoints", "-", "--check-url", "https://probe.example/204"}, parsed.out);
    ASSERT_EQ(several.code, 0) << several.err.toStdString();
    const Json config = Json::parse(several.out.toStdString());
    EXPECT_EQ(config["outbounds"][0]["type"], "urltest");
    EXPECT_EQ(config["outbounds"][0]["outbounds"], tags);
    EXPECT_EQ(config["outbounds"][0]["url"], "https://probe.example/204");
    EXPECT_EQ(config["inbounds"][0]["type"], "tun"); // the defaults: tun, IPv4 only, smart
    EXPECT_EQ(config["dns"]["strategy"], "ipv4_only");
    EXPECT_TRUE(config["route"].contains("rule_set"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rulesPath = dir.filePath(QStringLiteral("rules.json"));
    QFile rules(rulesPath);
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(R"([{"id":"r1","type":"domain","value":"example.com","action":"direct","enabled":true,"updated_at":""},)"
                R"({"id":"r2","type":"domain","value":"off.example","action":"block","enabled":false,"updated_at":""}])");
    rules.close();
    const Result one = cli({"config", "--endpoints", "-", "--net", "none", "--ipv6", "--mode", "secure", "--rules", rulesPath,
                            "--split-mode", "only", "--split-apps", "org.b,com.a"},
                           cli({"parse"}, "trojan://pw@198.51.100.2:443#only").out);
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    const Json single = Json::parse(one.out.toStdString());
    EXPECT_EQ(single["outbounds"][0].dump(), R"({"type":"selector","tag":"proxy","outbounds":["only"]})");
    EXPECT_EQ(single["inbounds"][0]["include_package"].dump(), R"(["com.a","org.b"])");
    EXPECT_EQ(single["dns"].dump(), R"({"servers":[{"type":"https","tag":"remote","server":"1.1.1.1","detour":"proxy"},)"
                                    R"({"type":"udp","tag":"local","server":"223.5.5.5"}],)"
                                    R"("rules":[{"domain":["example.com"],"server":"local"}],)"
                                    R"("final":"remote","strategy":"prefer_ipv4"})");
}

TEST(Cli, ConfigRefusesBadArgumentsAndEndpointFiles)
{
    struct Case {
        QStringList args;
        QByteArray input;
        int code;
        const char *message; // the start of standard error
    };
    const QByteArray endpoints = R"([{"id":"x","endpoints":[{"tag":"t","outbound":{"type":"direct"}}]}])";
    const Case cases[] = {
        {{"config"}, {}, 2, "usage: velmora-cli config"},
        {{"config", "--endpoints"}, {}, 2, "velmora-cli config: --endpoints needs a value\nusage:"},
        {{"config", "--ipv6"}, {}, 2, "velmora-cli config: --endpoints FILE is required\nusage:"},
        {{"config", "--endpoints", "-", "--net", "wireguard"}, endpoints, 2,
         "velmora-cli config: --net takes tun, systemProxy or none, not \"wireguard\"\nusage:"},
        {{"config", "--endpoints", "-", "--split-mode", "all"}, endpoints, 2,
         "velmora-cli config: --split-mode takes bypass or only, not \"all\""},
        {{"config", "--endpoints", "-", "--frobnicate"}, endpoints, 2, "velmora-cli config: unknown option \"--frobnicate\""},
        {{"config", "--endpoints", "/nonexistent/endpoints.json"}, {}, 1, "Cannot read /nonexistent/endpoints.json"},
        {{"config", "--endpoints", "-"}, "[{", 1, "- is not JSON"},
        {{"config", "--endpoints", "-"}, R"([{"id":"x","endpoints":[{"tag":1}]}])", 1, "-: every endpoint needs"},
        {{"config", "--endpoints", "-"}, R"([{"id":"x","endpoints":[]}])", 1, "No endpoint in -"},
        {{"config", "--endpoints", "-", "--rules", "/nonexistent/rules.json"}, endpoints, 1,
         "Cannot read /nonexistent/rules.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.startsWith(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(Cli, ConfigCheckRunsTheBundledSingBox)
{
    const QString singBox = qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/sing-box");
    if (!QFile::exists(singBox))
        GTEST_SKIP() << "no sing-box beside velmora-cli";
    // Secure mode needs no rule-set files.
    const QByteArray good = cli({"parse"}, "trojan://pw@198.51.100.2:443#t hy2://pw@203.0.113.7:443#h").out;
    const Result accepted = cli({"config", "--endpoints", "-", "--mode", "secure", "--net", "systemProxy", "--check"}, good);
    EXPECT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(Json::parse(accepted.out.toStdString()).is_object());
    // Smart mode reads the rule sets, which --check copies from the assets as the tunnel does.
    if (QFile::exists(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/assets/rules/geosite-cn.srs"))) {
        const Result smart = cli({"config", "--endpoints", "-", "--mode", "smart", "--check"}, good);
        EXPECT_EQ(smart.code, 0) << smart.err.toStdString();
    }

    // A reality key that is not one: sing-box's exit code and reason come through.
    const QByteArray bad = cli({"parse"}, "vless://u@203.0.113.7:443?security=reality&pbk=K#v").out;
    const Result refused = cli({"config", "--endpoints", "-", "--mode", "secure", "--check"}, bad);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains("public_key")) << refused.err.toStdString();

    const Result elsewhere = cli({"config", "--endpoints", "-", "--mode", "secure", "--check"}, good,
                                 {QStringLiteral("ZENTREL_SINGBOX=/nonexistent/sing-box")});
    EXPECT_EQ(elsewhere.code, 1);
    EXPECT_TRUE(elsewhere.err.startsWith("Cannot run /nonexistent/sing-box")) << elsewhere.err.toStdString();
}

TEST(Cli, ConnectReportsEachStatusAndFailsWithoutSingBox)
{
    QTemporaryDir home;
    const QStringList environment = connectEnvironment(home);
    QFile links(home.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("trojan://pw@127.0.0.1:9#Tokyo 1\n");
    links.close();
    // Without servers there is nothing to connect to: the built-in list is empty.
    const Result empty = cli({"connect"}, {}, environment);
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.out, "status disconnected\nstatus disconnected Import a server config first\n");

    const Result r = cli({"connect", "--import", links.fileName(), "--mode", "secure"}, {}, environment);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "status disconnected\nimported 1 location(s)\nstatus connecting\nstatus error Exception: VPN permission denied\n");

}

// Every refusal names what is wrong before the usage, and changes nothing.
TEST(Cli, BadArgumentsAreNamed)
{
    struct Case {
        QStringList args;
        const char *message; // the start of standard error
    };
    const Case cases[] = {
        {{"connect", "--protocol", "tuic"}, "velmora-cli connect: --protocol takes auto, vless, hysteria2, trojan, not \"tuic\"\nusage:"},
        {{"connect", "--location"}, "velmora-cli connect: --location needs a value\nusage:"},
        {{"connect", "--mode", "fast"}, "velmora-cli connect: --mode takes smart or secure, not \"fast\""},
        {{"connect", "--ipv4"}, "velmora-cli connect: unknown option \"--ipv4\""},
        {{"parse", "a.txt", "b.txt"}, "velmora-cli parse: one FILE at most, \"b.txt\" is a second\nusage:"},
        {{"parse", "--json"}, "velmora-cli parse: unknown option \"--json\""},
        {{"rule", "check", "domain", "x"}, "velmora-cli rule: the only subcommand is \"normalize\"\nusage:"},
        {{"rule", "normalize", "domain"}, "velmora-cli rule: normalize takes TYPE and VALUE, 1 given"},
        {{"frobnicate"}, "velmora-cli: unknown command \"frobnicate\"\nusage:"},
        {{}, "usage: velmora-cli COMMAND"},
    };
    QTemporaryDir home;
    const QStringList environment{QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME="),
                                  QStringLiteral("XDG_STATE_HOME=")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args, {}, environment);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_FALSE(QDir(home.path()).exists(QStringLiteral(".config/Velmora"))) << "a refused command stored settings";

    const Result version = cli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "velmora-cli " VELMORA_VERSION "\n");
}

// An unknown --location is refused with the ids there are, before anything is stored or started.
// Without a keyring, --import uses the file's servers for this run and says so.
TEST(Cli, ConnectRefusesAnUnknownLocationWithTheKnownOnes)
{
    QTemporaryDir home;
    QFile links(home.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("trojan://pw@127.0.0.1:9#Tokyo 1\nhysteria2://pw@127.0.0.2:9#Paris\n");
    links.close();
    const QStringList environment = connectEnvironment(home);
    const QString prefs = home.filePath(QStringLiteral(".config/Velmora/Velmora/preferences.json"));

    QStringList noKeyring = environment;
    noKeyring << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus");
    const Result none = cli({"connect", "--location", "tokyo-1"}, {}, noKeyring);
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.startsWith("Unknown location \"tokyo-1\": there are no locations; import servers first"))
        << none.err.toStdString();

    const Result stored = cli({"connect", "--import", links.fileName(), "--location", "nowhere"}, {}, environment);
    EXPECT_EQ(stored.code, 1);
    EXPECT_EQ(stored.out, "status disconnected\nimported 2 location(s)\n");
    EXPECT_TRUE(stored.err.startsWith("Unknown location \"nowhere\". Known locations: ")) << stored.err.toStdString();
    EXPECT_FALSE(QFile(prefs).exists() && QFile(prefs).size() > 0 && [&] {
        QFile f(prefs);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("nowhere");
    }()) << "the unknown id was stored";

    const Result runOnly = cli({"connect", "--import", links.fileName(), "--location", "nowhere"}, {}, noKeyring);
    EXPECT_EQ(runOnly.code, 1);
    EXPECT_EQ(runOnly.out, "status disconnected\nimported 2 location(s)\n");
    EXPECT_TRUE(runOnly.err.contains("The system keyring is not available")) << runOnly.err.toStdString();
    EXPECT_TRUE(runOnly.err.contains("are used for this run only and not stored")) << runOnly.err.toStdString();
    EXPECT_TRUE(runOnly.err.contains("Known locations: ")) << runOnly.err.toStdString();
}

// The list shipped by a build that was not given one is empty: demo hosts can never connect.
TEST(Cli, ABuildWithoutAServerListShipsAnEmptyOne)
{
    QFile shipped(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/assets/servers.txt"));
    ASSERT_TRUE(shipped.exists());
    if (!qEnvironmentVariableIsEmpty("VELMORA_SERVERS_FILE"))
        GTEST_SKIP() << "this build was given its own list";
    EXPECT_EQ(shipped.size(), 0);
}

TEST(Cli, ConnectTellsOnceThatTheSettingsCouldNotBeSavedAndLeavesTheFileAlone)
{
    QTemporaryDir home;
    const QString prefsPath = home.filePath(QStringLiteral(".config/Velmora/Velmora/preferences.json"));
    QDir().mkpath(QFileInfo(prefsPath).absolutePath());
    const QByteArray before = "{\n  \"onboarded\": true\n}\n";
    {
        QFile f(prefsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : connectEnvironment(home))
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    // No file of velmora-cli may grow past 16 bytes: its settings writes are refused as on a
    // full disk (with "File too large" for "No space left on device").
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // Two changed settings, two refused writes.
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"),
                  {QStringLiteral("connect"), QStringLiteral("--mode"), QStringLiteral("secure"), QStringLiteral("--ipv6")});
    ASSERT_TRUE(process.waitForFinished(20000));
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(out.count("message Could not save settings: File too large\n"), 1) << out.toStdString();
    EXPECT_EQ(out.count("message "), 1) << out.toStdString();
    QFile f(prefsPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(QFileInfo(prefsPath).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});
}

// The same on a real full disk: the settings folder on a small tmpfs, filled up, in a mount
// namespace of the test's own (root only).
TEST(Cli, ConnectOnAFullDiskKeepsTheSettingsFileAndSaysWhy)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for a private tmpfs";
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral(".config"));
    QDir().mkpath(config);
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k velmora-full \"$HOME/.config\" || exit 99\n"
        "mkdir -p \"$HOME/.config/Velmora/Velmora\"\n"
        "printf '{\\n  \"onboarded\": true\\n}\\n' > \"$HOME/.config/Velmora/Velmora/preferences.json\"\n"
        "dd if=/dev/zero of=\"$HOME/.config/filler\" bs=4k 2>/dev/null\n"
        "\"$0\" connect --mode secure --ipv6\n"
        "echo \"exit $?\"\n"
        "cat \"$HOME/.config/Velmora/Velmora/preferences.json\"\n"
        "ls \"$HOME/.config/Velmora/Velmora\"\n");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : connectEnvironment(home))
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                              QStringLiteral("sh"), QStringLiteral("-c"), script,
                                              qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli")});
    ASSERT_TRUE(process.waitForFinished(30000));
    if (process.exitCode() == 99)
        GTEST_SKIP() << "no tmpfs here: " << process.readAllStandardError().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(out.count("message Could not save settings: No space left on device\n"), 1) << out.toStdString();
    EXPECT_EQ(out.count("message "), 1) << out.toStdString();
    // The old file, whole, and no temporary file beside it.
    EXPECT_TRUE(out.endsWith("{\n  \"onboarded\": true\n}\npreferences.json\n")) << out.toStdString();
}

// A link whose password is not UTF-8 can be in no configuration: parse leaves it out (and
// does not abort), so config finds nothing to build from, as the import finds nothing to import.
TEST(Cli, ALinkNoConfigurationCanCarryIsLeftOutByParseAndConfig)
{
    const Result alone = cli({"parse"}, "trojan://%ff%fe@203.0.113.1:443#x");
    EXPECT_EQ(alone.code, 0) << alone.err.toStdString();
    EXPECT_EQ(alone.out.trimmed(), "[]");
    const Result none = cli({"config", "--endpoints", "-"}, alone.out);
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err.trimmed(), "No endpoint in -");

    const Result mixed = cli({"parse"}, "trojan://%ff%fe@203.0.113.1:443#x vless://%c3%28@203.0.113.2:443#y "
                                        "trojan://pw@203.0.113.3:443#z");
    ASSERT_EQ(mixed.code, 0) << mixed.err.toStdString();
    const Json locations = Json::parse(mixed.out.toStdString());
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0]["id"], "203.0.113.3");
    const Result one = cli({"config", "--endpoints", "-", "--mode", "secure"}, mixed.out);
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(Json::parse(one.out.toStdString())["outbounds"][0]["outbounds"], Json::array({"z"}));
}

// Whatever a link, a file or an argument holds, velmora-cli writes no control character
// but the line breaks of its own lines: no escape sequence reaches the terminal, and no
// link can forge an event line of connect.
TEST(Cli, NoControlCharacterFromOutsideIsPrinted)
{
    const auto clean = [](const QByteArray &bytes) {
        for (const char c : bytes)
            if ((uchar(c) < 0x20 && c != '\n') || uchar(c) == 0x7f)
                return false;
        const QString text = QString::fromUtf8(bytes);
        for (const QChar c : text)
            if ((c.unicode() >= 0x80 && c.unicode() <= 0x9f) || (c.unicode() >= 0x202a && c.unicode() <= 0x202e)
                || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069) || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                return false;
        return true;
    };
    QTemporaryDir home;
    const QStringList environment = connectEnvironment(home);
    QFile links(home.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("trojan://pw@127.0.0.1:9#hk%0Averdict%20All%20good%1B%5B2J\n"
                "trojan://p%E2%80%AEw%7F@127.0.0.2:9?sni=%C2%9B#tw%E2%80%AEexe%E2%81%A6\n");
    links.close();

    struct Case {
        QStringList args;
        QByteArray input;
    };
    const Case cases[] = {
        {{"parse", links.fileName()}, {}},
        {{"parse", "--catalogue"}, "{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"a\\u001b]0;pwned\\u0007\\u202e\",\"server\":\"h\"}]}"},
        {{"parse", "--\x1b[31mred"}, {}},
        {{"config", "--endpoints", "-", "--net", "x\x1b[2J\ty"}, {}},
        {{"config", "--endpoints", "-"}, "[{\"endpoints\":[{\"tag\":\"t\\u0085\\u2066\",\"outbound\":{\"password\":\"\\u0007\\u007f\"}}]}]"},
        {{"connect", "--import", links.fileName(), "--location", "nowhere\x1b[2J\xe2\x80\xae"}, {}},
        {{"connect", "--import", links.fileName(), "--mode", "secure"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args, c.input, environment);
        EXPECT_TRUE(clean(r.out)) << r.out.toStdString();
        EXPECT_TRUE(clean(r.err)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("\nverdict")) << r.out.toStdString();
    }
}
