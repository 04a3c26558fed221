// velmora-cli as a user runs it: arguments in, text and an exit code out.

#include "core/json.h"
#include "loopbackhttp.h"
#include "quicresponder.h"
#include "testcertificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using velmora::Json;

namespace {

// What one run of the program left behind. The default code of -1 is no exit code a process can
// return, so an empty Result never passes for a success or for an expected refusal.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// `childSetup` runs in the child before velmora-cli starts.
Result cli(const QStringList &args, const QByteArray &input = {}, const QStringList &environment = {},
           const std::function<void()> &childSetup = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first equals sign only, so a value such as "unix:path=/x" stays
    // whole. A later entry replaces an earlier one of the same name, which callers use to override
    // parts of a shared list. An entry with nothing after the sign sets the variable to empty and
    // does not remove it.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"), args);
    // The process may still be starting. QProcess buffers the input and closes the channel once it
    // has been written, so a command that reads standard input gets these bytes and then the end
    // of input.
    process.write(input);
    process.closeWriteChannel();
    // This blocks without turning the test's event loop, so a server living in this process could
    // not answer the command. cliTrusting() and cliWithEventLoop() exist for those tests.
    process.waitForFinished(20000);
    // A run ended by a crash or a signal is reported as -1, so it cannot be mistaken for an
    // ordinary exit with 1 or 2.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// A runtime folder of the home's own (where the lock of one Velmora per user lives).
QString runtimeFolder(const QTemporaryDir &home, const QString &name = QStringLiteral("run"))
{
    // mkpath() also succeeds on an existing folder. Calls with the same home and name therefore
    // give the same folder, and the processes using it share one lock.
    const QString folder = home.filePath(name);
    QDir().mkpath(folder);
    // The XDG base directory specification requires a runtime folder that its owner alone can
    // access.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

// velmora-cli connect in a throwaway home, local proxy only, settings in memory, and no
// sing-box where it looks: nothing is launched, so it is safe anywhere.
QStringList connectEnvironment(const QTemporaryDir &home)
{
    // The empty XDG variables count as unset, so the program falls back to the defaults under
    // HOME, which is where settingsFolder() and workFolder() look. The sing-box path names a file
    // that is not created here. Callers append their own entries to override any of these.
    return {QStringLiteral("HOME=") + home.path(),
            QStringLiteral("XDG_CONFIG_HOME="),
            QStringLiteral("XDG_STATE_HOME="),
            QStringLiteral("XDG_RUNTIME_DIR=") + runtimeFolder(home),
            QStringLiteral("VELMORA_FORCE_PROXY=1"),
            QStringLiteral("GSETTINGS_BACKEND=memory"),
            QStringLiteral("ZENTREL_SINGBOX=") + home.filePath(QStringLiteral("no-sing-box"))};
}

// velmora-cli connect in the background, as connectEnvironment() but with the stand-in
// sing-box (fake-singbox.sh) behaving as `behaviour`; standard output is read line by line.
// Every wait is bounded; the process is killed when the test ends.
class BackgroundConnect {
public:
    // Starts the command and returns at once, so a caller has to use waitForLine() before relying
    // on any state. The link file is written into the home each time with the same content, so
    // several objects may share one home.
    BackgroundConnect(const QTemporaryDir &home, const char *behaviour, const QStringList &extraEnvironment = {},
                      const QStringList &extraArguments = {})
    {
        QFile links(home.filePath(QStringLiteral("links.txt")));
        if (links.open(QIODevice::WriteOnly))
            links.write("trojan://pw@127.0.0.1:9#Tokyo 1\n");
        links.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList entries = connectEnvironment(home);
        entries << QStringLiteral("ZENTREL_SINGBOX=") + qEnvironmentVariable("VELMORA_FAKE_SINGBOX")
                << QStringLiteral("FAKE_SINGBOX=") + QLatin1String(behaviour) << extraEnvironment;
        for (const QString &entry : entries)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // The protocol test after connecting stays on this machine's loopback.
        m_process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"),
                        QStringList{QStringLiteral("connect"), QStringLiteral("--import"), links.fileName(), QStringLiteral("--mode"),
                                    QStringLiteral("secure"), QStringLiteral("--check-url"), QStringLiteral("http://127.0.0.1:9/generate_204")}
                            + extraArguments);
    }
    ~BackgroundConnect()
    {
        // kill() reaches velmora-cli only and gives it no chance to clean up. A sing-box it had
        // started lives on, which is why tests also keep a SingBoxReaper.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits until standard output holds a line starting with `prefix`.
    bool waitForLine(const QByteArray &prefix, int limitMs = 15000)
    {
        QDeadlineTimer deadline(limitMs);
        // The search covers everything read so far, so a line that arrived during an earlier wait
        // is found at once.
        while (!hasLine(prefix)) {
            // A process that has ended can print nothing more, so the wait is cut short. The check
            // for unread bytes comes with it because the last lines may still be in the pipe at
            // that moment.
            if (deadline.hasExpired() || (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() == 0))
                return false;
            // Short waits, so that the deadline and the process state are looked at again about
            // every 100 ms even when nothing is printed.
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
        }
        return true;
    }
    // Waits for the exit; its code, or -1 when it did not end normally in time.
    int waitForExit(int limitMs = 15000)
    {
        if (!m_process.waitForFinished(limitMs))
            return -1;
        // The lines printed on the way out are collected here. Without this, out() would lack the
        // final status that tests look at after the exit.
        m_out += m_process.readAllStandardOutput();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QProcess &process() { return m_process; }
    // Holds only what the two wait methods have read so far, not everything the process may have
    // printed by now.
    const QByteArray &out() const { return m_out; }

private:
    // The prefix must begin a line, either the first one or one after a line break. A line that
    // has only partly arrived already matches once its prefix is there.
    bool hasLine(const QByteArray &prefix) const { return m_out.startsWith(prefix) || m_out.contains("\n" + prefix); }

    QProcess m_process;
    QByteArray m_out;
};

// Where velmora-cli runs sing-box with connectEnvironment(home).
QString workFolder(const QTemporaryDir &home) { return home.filePath(QStringLiteral(".local/state/Velmora")); }

// Gives 0 when the file is missing, empty or not a number. runsSingBoxOf() treats 0 as not
// running, so the result can be handed on without a check.
qint64 pidFileOf(const QTemporaryDir &home)
{
    QFile file(QDir(workFolder(home)).filePath(QStringLiteral("sing-box.pid")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Whether `pid` is a live sing-box (the stand-in) of this home's working folder.
bool runsSingBoxOf(qint64 pid, const QTemporaryDir &home)
{
    // The arguments in cmdline are separated by NUL bytes, and one of them must be exactly this
    // home's working folder. That tells the process from one of another home and from an unrelated
    // process that was given the same id later. An exited process that is not yet reaped has an
    // empty cmdline and counts as gone.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return pid > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(QFile::encodeName(workFolder(home)));
}

// Ends the stand-in sing-boxes a failing test left running.
struct SingBoxReaper {
    // Filled in as soon as an id is known, before any check that could end the test. It may
    // contain 0 or ids of processes long gone, which the destructor skips. Declare the reaper
    // before the BackgroundConnect, so that it is destroyed after it and nothing is launched
    // behind its back.
    QList<qint64> pids;
    ~SingBoxReaper()
    {
        for (const qint64 pid : pids) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid > 0 && cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().split('\0').contains(QFile::encodeName(qEnvironmentVariable("VELMORA_FAKE_SINGBOX"))))
                ::kill(pid_t(pid), SIGKILL);
        }
    }
};

// A child process of `parent`, 0 when it has none.
qint64 childOf(qint64 parent)
{
    // Looks through the processes in /proc and returns the first match in listing order, so the
    // answer is only definite for a parent with a single child.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Some entries are not processes, and a process may end between the listing and this line.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so count from its end.
        const QByteArray line = stat.readAll();
        // For "42 (a b) S 7 1", the text after the last bracket and its space is "S 7 1", so field
        // 0 is the state and field 1 the parent, 7. Splitting from the start would go wrong on the
        // space inside the name.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            return entry.toLongLong();
    }
    return 0;
}

// Polls every 50 ms. The condition is tried before the deadline is looked at, so it runs at least
// once, and it may run many times: a condition that also stores what it found, as one test below
// does, has to cope with that.
bool waitUntil(const std::function<bool()> &condition, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Where velmora-cli keeps its settings in `home`.
QString settingsFolder(const QTemporaryDir &home) { return home.filePath(QStringLiteral(".config/Velmora/Velmora")); }

// A missing file and an empty one both give empty bytes. A test that must tell them apart has to
// check for the file itself.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders and replaces existing content. The result is false when the file
// cannot be opened or does not take all the bytes.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs the child as "nobody" when the tests run as root, for whom no permission bit counts.
void asOrdinaryUser()
{
    // Runs in the child between fork and exec, so the test itself stays root. The group is changed
    // first, because a process that has given up root may no longer change its group. Without root
    // this does nothing and the child runs as the user of the tests.
    if (::geteuid() == 0) {
        [[maybe_unused]] const int group = ::setgid(65534);
        [[maybe_unused]] const int user = ::setuid(65534);
    }
}

// A fixture that cannot be read comes back empty, which then shows up as a mismatch in the
// comparison that uses it.
QByteArray fixture(const char *name)
{
    QFile f(qEnvironmentVariable("VELMORA_TEST_DATA") + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Cli, ParsePrintsTheLocationsExactlyAsTheyWillBeWritten)
{
    const QString file = qEnvironmentVariable("VELMORA_TEST_DATA") + QStringLiteral("/mixed.txt");
    // The only run here with --catalogue. It decides both the names and which locations are marked
    // as preferred, so this output is compared with the stored catalogue, while the run below
    // shows the plain values.
    const Result fromFile = cli({"parse", "--catalogue", file});
    ASSERT_EQ(fromFile.code, 0) << fromFile.err.toStdString();
    // Same keys in the same order, compared as text after one compact dump.
    EXPECT_EQ(Json::parse(fromFile.out.toStdString()).dump(), Json::parse(fixture("mixed.catalogue.json").toStdString()).dump());

    // Without a file argument the links are read from standard input, and the first location keeps
    // the name its link gave it.
    const Result fromStdin = cli({"parse"}, fixture("mixed.txt"));
    ASSERT_EQ(fromStdin.code, 0);
    const Json plain = Json::parse(fromStdin.out.toStdString());
    EXPECT_EQ(plain[0]["name"], "sg1"); // no known names without --catalogue
    EXPECT_EQ(plain[0]["preferred"], false);
}

// --explain names every link of a known scheme that was left out, where it stood and why;
// what is no link at all is not mentioned.
TEST(Cli, ParseExplainsTheLinksItLeftOut)
{
    // Pieces are what white space separates, counted from 1 whether or not they are links: the
    // trojan link is piece 1, the stray word "words" is piece 2, and so the refused links are
    // pieces 3, 4 and 5.
    const Result r = cli({"parse", "--explain"}, "trojan://pw@198.51.100.2:443#ok words\n"
                                                 "vless://u@203.0.113.7:443?type=kcp#k ss://cmM1OnB3@198.51.100.4:8388#c "
                                                 "vmess://not-base64!");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const Json result = Json::parse(r.out.toStdString());
    EXPECT_EQ(result["locations"].size(), 1u);
    // Compared as text, which also fixes the order of the keys. The last entry has no server
    // because nothing could be read from a link that does not decode.
    EXPECT_EQ(result["skipped"].dump(), Json::parse(R"([
        {"piece":3,"scheme":"vless","server":"203.0.113.7","reason":"transport kcp is not supported"},
        {"piece":4,"scheme":"ss","server":"198.51.100.4","reason":"cipher rc5 is not supported"},
        {"piece":5,"scheme":"vmess","reason":"the link is not base64"}])").dump());
    // Nothing to parse still gives an object with both lists, so a reader of this output need not
    // handle missing keys.
    EXPECT_EQ(cli({"parse", "--explain"}, "").out.trimmed(), "{\n  \"locations\": [],\n  \"skipped\": []\n}");
}

TEST(Cli, ParseFailuresGoToStandardErrorWithExitCodeOne)
{
    // Valid JSON of the wrong shape. Standard output stays empty, so a command reading from a pipe
    // is not handed half a result.
    const Result bad = cli({"parse"}, "{\"outbounds\":{}}");
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_EQ(bad.err.trimmed(), "\"outbounds\" in the configuration must be a list.");
    EXPECT_EQ(cli({"parse", "/nonexistent/servers.txt"}).code, 1);
    // Empty input is no failure, unlike a file that cannot be read: it gives an empty list.
    EXPECT_EQ(cli({"parse"}, "").out.trimmed(), "[]");
}

TEST(Cli, RuleNormalize)
{
    struct Case {
        const char *type;
        const char *value;
        int code;
        // Depends on the code: for 0 it is the normalized value on standard output, for 1 the
        // message on standard error. A null pointer leaves the text unchecked, as for the unknown
        // type that is answered with 2.
        const char *output;
    };
    // Accepted values come back in one canonical form: a link is cut down to its lower-case host,
    // the host bits below a /8 prefix are cleared, and a prefix written as /032 becomes /32. Note
    // that "package" is a type while "package_name" is not, which makes the latter a usage error
    // and not an invalid value.
    const Case cases[] = {
        {"domain_suffix", "HTTPS://Mail.Example.COM/inbox", 0, "mail.example.com"},
        {"ip_cidr", "10.1.2.3/8", 0, "10.0.0.0/8"},
        {"package", "com.tencent.mm", 0, "com.tencent.mm"},
        {"domain", "localhost", 1, "Enter a domain like example.com"},
        {"ip_cidr", "::1/129", 1, "Invalid IPv6 prefix"},
        {"ip_cidr", "2001:DB8::/032", 0, "2001:db8::/32"},
        // Not addresses: each of these, stored, made sing-box refuse the whole configuration.
        {"ip_cidr", "1::2::3", 1, "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8"},
        {"ip_cidr", ":::::", 1, "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8"},
        {"ip_cidr", "12345::1", 1, "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8"},
        {"ip_cidr", "1:2:3:4:5:6:7:8:9", 1, "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8"},
        {"ip_cidr", "1:2:3:4:5:6:7:8::/64", 1, "Enter an IP like 1.2.3.4 or a CIDR like 10.0.0.0/8"},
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
    // A missing value and an unknown command are mistakes in the arguments, so they give 2,
    // whereas a value that was given but is not valid gives 1.
    EXPECT_EQ(cli({"rule", "normalize", "domain"}).code, 2);
    EXPECT_EQ(cli({"frobnicate"}).code, 2);
}

TEST(Cli, ConfigBuildsFromWhatParsePrints)
{
    const Result parsed = cli({"parse", qEnvironmentVariable("VELMORA_TEST_DATA") + QStringLiteral("/mixed.txt")});
    ASSERT_EQ(parsed.code, 0) << parsed.err.toStdString();
    // Every endpoint of every location, in order.
    Json tags = Json::array();
    // Collected in the order of the locations and of the endpoints inside them, because the
    // configuration is expected to list them in that same order.
    for (const Json &location : Json::parse(parsed.out.toStdString()))
        for (const Json &endpoint : location["endpoints"])
            tags.push_back(endpoint["tag"]);
    // More than one endpoint is needed for the checks below: with a single one the first outbound
    // is a selector and not a urltest, as the second half of this test shows.
    ASSERT_GT(tags.size(), 1u);

    // The output of parse is passed on unchanged, which shows that the two commands fit together
    // in a pipe.
    const Result several = cli({"config", "--endpoints", "-", "--check-url", "https://probe.example/204"}, parsed.out);
    ASSERT_EQ(several.code, 0) << several.err.toStdString();
    const Json config = Json::parse(several.out.toStdString());
    EXPECT_EQ(config["outbounds"][0]["type"], "urltest");
    EXPECT_EQ(config["outbounds"][0]["outbounds"], tags);
    EXPECT_EQ(config["outbounds"][0]["url"], "https://probe.example/204");
    EXPECT_EQ(config["inbounds"][0]["type"], "tun"); // the defaults: tun, IPv4 only, smart
    EXPECT_EQ(config["dns"]["strategy"], "ipv4_only");
    // Rule sets belong to smart mode, so their presence shows that it was chosen without a --mode
    // argument.
    EXPECT_TRUE(config["route"].contains("rule_set"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rulesPath = dir.filePath(QStringLiteral("rules.json"));
    QFile rules(rulesPath);
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    // One enabled and one disabled rule. The second must leave no trace in the configuration,
    // which the exact comparison of the dns section below would reveal.
    rules.write(R"([{"id":"r1","type":"domain","value":"example.com","action":"direct","enabled":true,"updated_at":""},)"
                R"({"id":"r2","type":"domain","value":"off.example","action":"block","enabled":false,"updated_at":""}])");
    rules.close();
    const Result one = cli({"config", "--endpoints", "-", "--net", "none", "--ipv6", "--mode", "secure", "--rules", rulesPath,
                            "--split-mode", "only", "--split-apps", "org.b,com.a"},
                           cli({"parse"}, "trojan://pw@198.51.100.2:443#only").out);
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    const Json single = Json::parse(one.out.toStdString());
    EXPECT_EQ(single["outbounds"][0].dump(), R"({"type":"selector","tag":"proxy","outbounds":["only"]})");
    // The applications were given as "org.b,com.a" and come out sorted. With --net none they are
    // still passed on as package names, unlike on the desktop attachments tested further down.
    EXPECT_EQ(single["inbounds"][0]["include_package"].dump(), R"(["com.a","org.b"])");
    // The direct rule appears as a DNS rule too, so that its domain is resolved by the local
    // server. The --ipv6 flag turns the strategy from ipv4_only, seen above, into prefer_ipv4.
    EXPECT_EQ(single["dns"].dump(), R"({"servers":[{"type":"https","tag":"remote","server":"1.1.1.1","detour":"proxy"},)"
                                    R"({"type":"udp","tag":"local","server":"223.5.5.5"}],)"
                                    R"("rules":[{"domain":["example.com"],"server":"local"}],)"
                                    R"("final":"remote","strategy":"prefer_ipv4"})");
}

// Stored rules come from other devices and from hand-edited files: one that is not valid is
// left out, and said so, instead of making sing-box refuse the whole configuration.
TEST(Cli, ConfigLeavesOutStoredRulesThatAreNotValid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rulesPath = dir.filePath(QStringLiteral("rules.json"));
    QFile rules(rulesPath);
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    // Three of the five values are malformed, but r5 is also disabled, so only r1 and r3 are
    // counted in the message. r4 is valid in spite of its /064, which is normalized to /64.
    rules.write(R"([{"id":"r1","type":"ip_cidr","value":"1::2::3","action":"direct","enabled":true},)"
                R"({"id":"r2","type":"ip_cidr","value":"2001:db8::/32","action":"direct","enabled":true},)"
                R"({"id":"r3","type":"domain_suffix","value":"not a domain","action":"block","enabled":true},)"
                R"({"id":"r4","type":"ip_cidr","value":"::1/064","action":"block","enabled":true},)"
                R"({"id":"r5","type":"ip_cidr","value":"1:2","action":"block","enabled":false}])");
    rules.close();
    const QByteArray endpoints = cli({"parse"}, "trojan://pw@198.51.100.2:443#t").out;
    QStringList args{"config", "--endpoints", "-", "--mode", "secure", "--net", "systemProxy", "--rules", rulesPath};
    // The real sing-box confirms that what is left loads, but only where a build has put it beside
    // the program. The checks below do not depend on it.
    if (QFile::exists(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/sing-box")))
        args << QStringLiteral("--check");
    const Result r = cli(args, endpoints);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const Json config = Json::parse(r.out.toStdString());
    // The valid ones stay, in the form sing-box reads; the disabled one is not counted.
    EXPECT_EQ(config["route"]["rules"][5].dump(), R"({"ip_cidr":["::1/64"],"action":"reject"})");
    // The blocking rule stands at index 5 and the direct one at 6, although r2 was stored before
    // r4: rules are grouped by their action and not kept in stored order.
    EXPECT_EQ(config["route"]["rules"][6].dump(), R"({"ip_cidr":["2001:db8::/32"],"outbound":"direct"})");
    EXPECT_FALSE(r.out.contains("1::2::3"));
    EXPECT_FALSE(r.out.contains("not a domain"));
    // Only the beginning is compared, since more may follow on standard error after the message
    // about the rules.
    EXPECT_TRUE(r.err.startsWith("2 rules are not valid and were left out.\n")) << r.err.toStdString();
}

// --split-apps names desktop file ids, resolved to programs on this computer as at a connect;
// one that names nothing matchable is left out, and said so.
TEST(Cli, ConfigRoutesSplitApplicationsByTheirPrograms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The expected process path is built from the resolved folder, so it still matches when the
    // temporary folder is reached through a symbolic link.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    // Creates the parent folders and makes each file executable. The programs need that bit to be
    // found through PATH, and for the other files it makes no difference.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    };
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read
    // as part of the escape. These four bytes mark a native executable, which is matched by its
    // path.
    write(root + QStringLiteral("/bin/editor"), QByteArray("\x7f" "ELF", 4));
    write(root + QStringLiteral("/rules.json"), "[]");
    // A script is executed by its interpreter, so its own path is not the path of the running
    // process. The expected rule therefore matches it by name.
    write(root + QStringLiteral("/bin/launch-notes"), "#!/bin/sh\nexec notes\n");
    write(root + QStringLiteral("/data/applications/org.example.Editor.desktop"),
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n");
    write(root + QStringLiteral("/data/applications/org.example.Notes.desktop"),
          "[Desktop Entry]\nType=Application\nName=Notes\nExec=launch-notes\n");
    // The test's bin folder comes first in PATH, so the bare names in the Exec lines are found
    // there. The data folders leave out the applications installed on the machine, which could
    // otherwise change the result.
    const QStringList environment{QStringLiteral("XDG_DATA_HOME=") + root + QStringLiteral("/data"),
                                  QStringLiteral("XDG_DATA_DIRS=") + root + QStringLiteral("/none"),
                                  QStringLiteral("PATH=") + root + QStringLiteral("/bin:") + qEnvironmentVariable("PATH")};
    const QByteArray endpoints = cli({"parse"}, "trojan://pw@198.51.100.2:443#t").out;
    const bool withSingBox = QFile::exists(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/sing-box"));
    const struct {
        const char *net;
        const char *mode;
        const char *apps;
        std::string rule; // the rule after the DNS one; empty: none
        // Compared in full, so an empty string also asserts that nothing was reported. The wording
        // changes between one missing application and several.
        const char *err;
    } cases[] = {
        {"tun", "only", "org.example.Editor,missing.App,org.example.Notes",
         R"({"type":"logical","mode":"or","rules":[{"process_path":[")" + root.toStdString()
             + R"(/bin/editor"]},{"process_name":["launch-notes"]}],"invert":true,"outbound":"direct"})",
         "1 of split tunnelling's applications has no program that can be matched and was left out: missing.App\n"},
        {"systemProxy", "bypass", "org.example.Notes", R"({"process_name":["launch-notes"],"outbound":"direct"})", ""},
        {"tun", "bypass", "gone.A,gone.B", "",
         "2 of split tunnelling's applications have no program that can be matched and were left out: gone.A, gone.B\n"},
    };
    // In "only" mode the matchers of all the chosen programs are joined with "or" and then
    // inverted: whatever is not one of them goes direct. In "bypass" mode the chosen programs
    // themselves go direct. When no application can be matched in "bypass" mode there is no rule
    // at all.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.net) + " " + c.mode + " " + c.apps);
        QStringList args{"config", "--endpoints", "-", "--mode", "secure", "--ipv6", "--net", c.net, "--rules", root + QStringLiteral("/rules.json"),
                         "--split-mode", c.mode, "--split-apps", c.apps};
        if (withSingBox)
            args << QStringLiteral("--check");
        const Result r = cli(args, endpoints, environment);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), c.err);
        const Json rules = Json::parse(r.out.toStdString())["route"]["rules"];
        ASSERT_GE(rules.size(), 5u);
        // Fixes the position the next line relies on: the split rule follows the DNS rule
        // directly. Without a split rule, the one for private networks moves up to index 4.
        EXPECT_EQ(rules[3].dump(), R"({"protocol":"dns","action":"hijack-dns"})");
        EXPECT_EQ(rules[4].dump(), c.rule.empty() ? R"({"ip_is_private":true,"outbound":"direct"})" : c.rule);
        EXPECT_FALSE(r.out.contains("_package")) << "package names mean nothing to this attachment";
    }
}

TEST(Cli, ConfigRefusesBadArgumentsAndEndpointFiles)
{
    struct Case {
        QStringList args;
        QByteArray input;
        int code;
        const char *message; // the start of standard error
    };
    // The smallest list that is accepted. The rows that test an argument use it, so that their
    // refusal cannot come from the servers.
    const QByteArray endpoints = R"([{"id":"x","endpoints":[{"tag":"t","outbound":{"type":"direct"}}]}])";
    // Mistakes in the arguments give 2 and files that cannot be used give 1. Where standard input
    // is the source, the messages name it as "-", just as it was written on the command line.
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
        // A refused command prints no configuration, not even a partial one, so output redirected
        // to a file can never look usable.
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
    // The JSON is still printed when --check is given, so checking and producing the configuration
    // can be done in one run.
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
    // parse has accepted this link, key and all. The mistake comes to light when sing-box itself
    // reads the finished configuration.
    const Result refused = cli({"config", "--endpoints", "-", "--mode", "secure", "--check"}, bad);
    EXPECT_EQ(refused.code, 1);
    // Only the name of the field is looked for, because the rest of the sentence is sing-box's own
    // wording.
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
    // The current status is printed first, and the refusal then repeats it with the reason behind
    // it. The command ends without having tried to connect.
    EXPECT_EQ(empty.out, "status disconnected\nstatus disconnected Import a server config first\n");

    // The same home as above, now with one server. The exact comparison fixes the order of events:
    // the import is reported before the first attempt to connect.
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
    // Each row is refused for its arguments alone. Most messages are compared up to "usage:",
    // which shows that the specific reason comes before the general help.
    const Case cases[] = {
        {{"connect", "--protocol", "tuic"}, "velmora-cli connect: --protocol takes auto, vless, hysteria2, trojan, not \"tuic\"\nusage:"},
        {{"connect", "--location"}, "velmora-cli connect: --location needs a value\nusage:"},
        {{"connect", "--mode", "fast"}, "velmora-cli connect: --mode takes smart or secure, not \"fast\""},
        {{"connect", "--ipv4"}, "velmora-cli connect: unknown option \"--ipv4\""},
        {{"parse", "a.txt", "b.txt"}, "velmora-cli parse: one FILE at most, \"b.txt\" is a second\nusage:"},
        {{"parse", "--json"}, "velmora-cli parse: unknown option \"--json\""},
        {{"rule", "check", "domain", "x"}, "velmora-cli rule: unknown subcommand \"check\"\nusage:"},
        {{"rule", "normalize", "domain"}, "velmora-cli rule: normalize takes TYPE and VALUE, 1 given"},
        {{"frobnicate"}, "velmora-cli: unknown command \"frobnicate\"\nusage:"},
        {{"account"}, "velmora-cli account: a subcommand is needed\nusage:"},
        {{"account", "sign-in", "you@example.com"}, "velmora-cli account: sign-in takes --email ADDRESS\nusage:"},
        {{"account", "lock"}, "velmora-cli account: lock takes one device ID\nusage:"},
        {{"account", "status", "--all"}, "velmora-cli account: status takes no arguments\nusage:"},
        {{"account", "delete"}, "velmora-cli account: unknown subcommand \"delete\"\nusage:"},
        {{"locations", "--all"}, "velmora-cli locations: takes no arguments\nusage:"},
        {{"--api"}, "velmora-cli: --api needs URL[,URL...]\nusage:"},
        {{}, "usage: velmora-cli [--api URL[,URL...]] COMMAND"},
    };
    // One home for all the rows. A command that stored something before it noticed its mistake is
    // therefore caught by the single check after the loop.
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
    // The version macro is a string literal joined in at compile time, so the test and the program
    // have to come from the same build to agree.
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

    // The added bus address leads nowhere, so the keyring cannot be reached. Being later in the
    // list, it replaces the address of the session the tests run in.
    QStringList noKeyring = environment;
    noKeyring << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus");
    // With no servers at all there is nothing to list, so the message suggests an import instead
    // of ending in an empty list.
    const Result none = cli({"connect", "--location", "tokyo-1"}, {}, noKeyring);
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.startsWith("Unknown location \"tokyo-1\": there are no locations; import servers first"))
        << none.err.toStdString();

    const Result stored = cli({"connect", "--import", links.fileName(), "--location", "nowhere"}, {}, environment);
    EXPECT_EQ(stored.code, 1);
    // The output stops after the import. A "status connecting" line here would mean that the
    // connection was tried with an id that does not exist.
    EXPECT_EQ(stored.out, "status disconnected\nimported 2 location(s)\n");
    EXPECT_TRUE(stored.err.startsWith("Unknown location \"nowhere\". Known locations: ")) << stored.err.toStdString();
    // The file may be missing or empty at this point, and both are fine. The check fails only when
    // the file can be read and contains the refused id.
    EXPECT_FALSE(QFile(prefs).exists() && QFile(prefs).size() > 0 && [&] {
        QFile f(prefs);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("nowhere");
    }()) << "the unknown id was stored";

    const Result runOnly = cli({"connect", "--import", links.fileName(), "--location", "nowhere"}, {}, noKeyring);
    EXPECT_EQ(runOnly.code, 1);
    // The same lines as with a keyring. That the servers are not kept is told on standard error,
    // so a script reading standard output sees no difference.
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
    // The file has to exist and be exactly empty. A comment or a single line break would already
    // fail here.
    EXPECT_EQ(shipped.size(), 0);
}

TEST(Cli, ConnectTellsOnceThatTheSettingsCouldNotBeSavedAndLeavesTheFileAlone)
{
    QTemporaryDir home;
    const QString prefsPath = home.filePath(QStringLiteral(".config/Velmora/Velmora/preferences.json"));
    QDir().mkpath(QFileInfo(prefsPath).absolutePath());
    // These 24 bytes are already more than the 16 allowed below, so not even the old content could
    // be written again in full. Any successful rewrite would change them.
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
        // By default this signal ends a process that writes past its limit. Being ignored, it
        // makes the write fail with an error instead, and an ignored signal stays ignored across
        // exec, so velmora-cli inherits that.
        std::signal(SIGXFSZ, SIG_IGN);
        // Reading the limits first keeps the hard limit as it is, and only the soft one is
        // lowered. The limit applies to regular files, so the output through the pipe is not cut
        // off.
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
    // Both settings fail to be saved for the same reason, so the user is told once. The next line
    // makes sure that no other message was printed either.
    EXPECT_EQ(out.count("message Could not save settings: File too large\n"), 1) << out.toStdString();
    EXPECT_EQ(out.count("message "), 1) << out.toStdString();
    QFile f(prefsPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The listing would show a temporary file left behind by one of the refused writes.
    EXPECT_EQ(QDir(QFileInfo(prefsPath).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});
}

// The same on a real full disk: the settings folder on a small tmpfs, filled up, in a mount
// namespace of the test's own (root only).
TEST(Cli, ConnectOnAFullDiskKeepsTheSettingsFileAndSaysWhy)
{
    // Mounting needs root, and unshare provides the separate mount namespace that keeps the mount
    // away from the rest of the machine.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for a private tmpfs";
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral(".config"));
    QDir().mkpath(config);
    // The words after the script become $0, here the path of velmora-cli. The settings are written
    // before dd fills the 64 KB, since afterwards there is no room for them, and dd itself ends
    // with an error that is expected and hidden. Exit code 99 is kept for a mount that is not
    // possible.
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
    // Private propagation keeps the mount inside the namespace. It disappears with the last
    // process in it, so nothing has to be unmounted afterwards.
    process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                              QStringLiteral("sh"), QStringLiteral("-c"), script,
                                              qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli")});
    ASSERT_TRUE(process.waitForFinished(30000));
    // Some environments forbid mounting even to root. That says nothing about the program, so the
    // test is skipped and does not fail.
    if (process.exitCode() == 99)
        GTEST_SKIP() << "no tmpfs here: " << process.readAllStandardError().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    // The standard output of the whole script is examined here: the lines of connect first, then
    // the exit line, the settings file and the folder listing.
    EXPECT_EQ(out.count("message Could not save settings: No space left on device\n"), 1) << out.toStdString();
    EXPECT_EQ(out.count("message "), 1) << out.toStdString();
    // The old file, whole, and no temporary file beside it.
    EXPECT_TRUE(out.endsWith("{\n  \"onboarded\": true\n}\npreferences.json\n")) << out.toStdString();
}

// A protocol is chosen for one location: without --location there is none to store it under.
TEST(Cli, ConnectRefusesAProtocolWithoutALocationAndStoresNothing)
{
    QTemporaryDir home;
    const Result r = cli({"connect", "--protocol", "trojan", "--mode", "secure"}, {}, connectEnvironment(home));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.startsWith("velmora-cli connect: --protocol needs --location ID: a protocol is chosen for one location\nusage:"))
        << r.err.toStdString();
    // Not even the first status line is printed. That differs from an unknown location, which is
    // noticed only after the status and the import have been reported.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_FALSE(QDir(home.path()).exists(QStringLiteral(".config/Velmora"))) << "a refused command stored settings";
}

// A closed terminal (SIGHUP) ends velmora-cli connect as SIGTERM and Ctrl-C do: disconnected,
// sing-box stopped and its process id file gone, exit code 0.
TEST(Cli, ConnectDisconnectsCleanlyOnHangUpTerminateAndInterrupt)
{
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        // Each signal gets its own home. The home and the reaper are declared before the
        // connection and therefore outlive it, so the folder is still there when the process is
        // stopped.
        QTemporaryDir home;
        SingBoxReaper reaper;
        BackgroundConnect connect(home, "started");
        ASSERT_TRUE(connect.waitForLine("status connected")) << connect.out().toStdString();
        // Has to be read while connected, because the file is removed on disconnecting and the id
        // is needed afterwards to see whether that process has ended.
        const qint64 singBox = pidFileOf(home);
        reaper.pids << singBox;
        ASSERT_TRUE(runsSingBoxOf(singBox, home));

        ::kill(pid_t(connect.process().processId()), signal);
        // waitForExit() also collects the output printed after the signal, which the next line
        // needs for the final status.
        EXPECT_EQ(connect.waitForExit(), 0);
        EXPECT_TRUE(connect.out().endsWith("status disconnected\n")) << connect.out().toStdString();
        // Polled instead of checked once, so that the process may take a moment to disappear after
        // velmora-cli has ended.
        EXPECT_TRUE(waitUntil([&] { return !runsSingBoxOf(singBox, home); })) << "sing-box left running";
        EXPECT_FALSE(QFile::exists(QDir(workFolder(home)).filePath(QStringLiteral("sing-box.pid"))));
    }
}

// sing-box dies after connecting: velmora-cli connect says so in its status line and ends
// with exit code 1 instead of waiting for nothing.
TEST(Cli, ConnectEndsWhenItsTunnelStopsForGood)
{
    QTemporaryDir home;
    BackgroundConnect connect(home, "dies-later"); // started, then exit code 2
    ASSERT_TRUE(connect.waitForLine("status connected")) << connect.out().toStdString();
    EXPECT_EQ(connect.waitForExit(), 1) << "still running after its tunnel stopped: " << connect.out().toStdString();
    // Trimming removes the last line break. Without that, the split would end in an empty element
    // and last() would not be the final status line.
    const QList<QByteArray> lines = connect.out().trimmed().split('\n');
    EXPECT_TRUE(lines.last().startsWith("status error Tunnel stopped")) << connect.out().toStdString();
}

// Two velmora-cli with one profile. B's sing-box comes up just after A looked for one (so A
// cannot see it) and fails on the port A's sing-box holds: B's failed start must not remove
// the process id file that names A's sing-box. A is then killed, leaving its sing-box behind:
// the next connect must take that one over, not fail on the port for ever.
// (One Velmora per user keeps two connects of one session apart; B runs in a runtime folder
// of its own, as another session of the profile would, so that the two meet at sing-box.)
TEST(Cli, TwoVelmorasWithOneProfileLeaveNoSingBoxBehindThatBlocksTheNext)
{
    QTemporaryDir home;
    SingBoxReaper reaper;
    const QString pidFile = QDir(workFolder(home)).filePath(QStringLiteral("sing-box.pid"));
    const QString gate = home.filePath(QStringLiteral("gate"));

    BackgroundConnect b(home, "late-holds-port",
                        {QStringLiteral("FAKE_GATE=") + gate, QStringLiteral("XDG_RUNTIME_DIR=") + runtimeFolder(home, QStringLiteral("run-b"))});
    qint64 singBoxOfB = 0;
    // Both conditions must hold before A starts. The id comes from the process tree because the
    // process id file will soon name A's sing-box instead.
    ASSERT_TRUE(waitUntil([&] {
        singBoxOfB = childOf(b.process().processId());
        return singBoxOfB > 0 && QFile::exists(pidFile);
    }));
    reaper.pids << singBoxOfB;

    // A takes the default runtime folder while B has one of its own, so the lock does not stop
    // either of them, but the home and its working folder are shared.
    BackgroundConnect a(home, "holds-port");
    ASSERT_TRUE(a.waitForLine("status connected")) << a.out().toStdString();
    // From here on the file must name A's sing-box. This id is what the later checks compare with,
    // first after B's failure and then after the takeover.
    const qint64 singBoxOfA = pidFileOf(home);
    reaper.pids << singBoxOfA;
    ASSERT_TRUE(runsSingBoxOf(singBoxOfA, home));

    QFile(gate).open(QIODevice::WriteOnly); // B's sing-box goes for the port now, and fails
    EXPECT_EQ(b.waitForExit(), 1) << b.out().toStdString();
    EXPECT_TRUE(b.out().contains("address already in use")) << b.out().toStdString();
    EXPECT_EQ(pidFileOf(home), singBoxOfA) << "B's failed start lost the process id file of A's sing-box";

    a.process().kill(); // A dies without cleaning up; its sing-box keeps running
    // The result is -1 for a killed process and of no interest. The call makes sure that A is gone
    // before the next connect starts.
    a.waitForExit();
    ASSERT_TRUE(runsSingBoxOf(singBoxOfA, home));

    // The next connect takes A's tunnel over (no second sing-box fails on its port), and ends
    // it when it ends.
    BackgroundConnect c(home, "holds-port");
    ASSERT_TRUE(c.waitForLine("status connected")) << c.out().toStdString();
    EXPECT_EQ(pidFileOf(home), singBoxOfA) << "A's sing-box is the tunnel now";
    ::kill(pid_t(c.process().processId()), SIGTERM);
    // C did not start this sing-box itself but has to stop it all the same, as the two checks
    // below confirm.
    EXPECT_EQ(c.waitForExit(), 0) << c.out().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !runsSingBoxOf(singBoxOfA, home); })) << "A's sing-box still runs";
    EXPECT_FALSE(QFile::exists(pidFile));
    for (const qint64 pid : reaper.pids)
        EXPECT_FALSE(runsSingBoxOf(pid, home)) << "sing-box " << pid << " left running";
}

// A settings file that cannot be read is kept beside the new one, byte for byte, before the
// first change replaces it: what the user had set can still be recovered from it.
TEST(Cli, AnUnreadableSettingsFileIsKeptBesideTheNewOne)
{
    // Correct JSON, 160,000 brackets long, so nothing but the depth of the nesting can make it
    // unreadable.
    const QByteArray deep = "{\"onboarded\":true,\"x\":" + QByteArray(80000, '[') + QByteArray(80000, ']') + "}";
    struct Case {
        const char *name;
        QByteArray bytes;
        bool unreadable = false; // only its owner, root, may read it
    };
    // The files fail in different ways: broken syntax, excessive depth, valid JSON that is a list,
    // and bytes that are not text, since \xc3 starts a two-byte character that \x28 cannot finish.
    // The last one is correct JSON that the user may not read.
    const Case cases[] = {
        {"cut short", "{\n  \"onboarded\": true,\n  \"email\": \"me@example.org\",\n  \"splitApps\": [\"com.a\""},
        {"nested 80,000 deep", deep},
        {"not an object", "[\"onboarded\", true]"},
        {"not UTF-8", "{\"email\": \"\xc3\x28\", \"onboarded\": true}"},
        {"not readable by the user", "{\"onboarded\": true}", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unreadable && ::geteuid() != 0)
            continue; // without root the test cannot give the file away
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QDir folder(settingsFolder(home));
        const QString prefs = folder.filePath(QStringLiteral("preferences.json"));
        ASSERT_TRUE(writeAll(prefs, c.bytes));
        std::function<void()> childSetup;
        if (c.unreadable) {
            // A temporary folder is open to its owner alone, so the ordinary user could not even
            // reach the settings inside it without these bits.
            QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther);
            // Setting a file aside is a matter of write permission on its folder, not on the file.
            // The child can therefore rename the file it cannot read, and create the new one.
            QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                     | QFile::WriteOther | QFile::ExeOther);
            QFile::setPermissions(prefs, QFile::ReadOwner | QFile::WriteOwner);
            childSetup = asOrdinaryUser;
        }
        QStringList environment = connectEnvironment(home);
        environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus");

        // The time in the file name has whole seconds only. A file set aside at 5.7 s is named for
        // second 5, which would look earlier than a start at 5.6 s. The extra second of tolerance
        // prevents that.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
        const Result r = cli({"connect", "--mode", "secure"}, {}, environment, childSetup);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_EQ(r.out, "status disconnected\nstatus disconnected Import a server config first\n");

        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files.size(), 2) << files.join(u", ").toStdString();
        // Leaves this case after the failure has been recorded, because the lines below index the
        // second file.
        if (files.size() != 2)
            continue;
        EXPECT_EQ(files[0], QStringLiteral("preferences.json"));
        EXPECT_TRUE(files[1].startsWith(u"preferences.json.broken-")) << files[1].toStdString();
        // Read by the test, which is still root in the last case, so the comparison also works for
        // the file the child was not allowed to read.
        EXPECT_EQ(readAll(folder.filePath(files[1])), c.bytes);
        // sizeof counts the terminating zero of the literal, so one is subtracted to arrive at the
        // first digit of the time.
        QDateTime kept = QDateTime::fromString(files[1].mid(qsizetype(sizeof "preferences.json.broken-") - 1),
                                               QStringLiteral("yyyyMMdd-HHmmss"));
        // Declares the parsed time to be UTC without converting it. The two limits it is compared
        // with are UTC as well.
        kept.setTimeSpec(Qt::UTC);
        EXPECT_TRUE(kept.isValid() && kept >= before && kept <= after) << files[1].toStdString();
        // Only the changed setting is in the new file. Defaults are not written out, and nothing
        // from the unreadable file is guessed at or carried over.
        EXPECT_EQ(Json::parse(readAll(prefs).toStdString()).dump(), R"({"proxyMode":"secure"})");

        // The new file reads well: the next change keeps nothing more aside.
        const Result again = cli({"connect", "--mode", "smart"}, {}, environment, childSetup);
        EXPECT_EQ(again.code, 1);
        // The same two names as before, so the second change neither set another file aside nor
        // removed the first one.
        EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name), files);
        EXPECT_EQ(Json::parse(readAll(prefs).toStdString()).dump(), R"({"proxyMode":"smart"})");
    }

    // Nothing to keep from a missing or empty file.
    QTemporaryDir home;
    // An existing file with no bytes in it. It cannot be parsed either, but setting it aside would
    // preserve nothing.
    ASSERT_TRUE(writeAll(settingsFolder(home) + QStringLiteral("/preferences.json"), ""));
    EXPECT_EQ(cli({"connect", "--mode", "secure"}, {}, connectEnvironment(home)).code, 1);
    EXPECT_EQ(QDir(settingsFolder(home)).entryList(QDir::Files), QStringList{"preferences.json"});
}

// Settings that cannot be written: the user is told once for each reason, every change tries
// the whole file again, and the file (or what stands in its place) is left as it was.
TEST(Cli, SettingsThatCannotBeWrittenAreToldOnceAndLeftAlone)
{
    const QByteArray before = "{\n  \"onboarded\": true\n}\n";
    // The owner and other users get the same bits. The child is an ordinary "other" user when the
    // tests run as root, and the owner of the files when they do not.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions open = readOnly | QFile::WriteOwner | QFile::WriteOther;
    struct Case {
        const char *name;
        QFile::Permissions folder;
        QFile::Permissions file; // none: a folder stands where the file should be
        const char *message;
    };
    // The placeholder stands for the path of the settings file, which is known only once each case
    // has its temporary home. Each row fails at a different point and so gives a different reason.
    const Case cases[] = {
        {"read-only folder", readOnly, open, "message Could not save settings: Permission denied\n"},
        {"read-only file", open, readOnly, "message Could not save settings: Existing file %1 is not writable\n"},
        {"a folder in the file's place", open, {}, "message Could not save settings: Filename refers to a directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QDir folder(settingsFolder(home));
        const QString prefs = folder.filePath(QStringLiteral("preferences.json"));
        // Empty permissions select the case without a file. A folder with something in it then
        // takes its place.
        if (c.file) {
            ASSERT_TRUE(writeAll(prefs, before));
            QFile::setPermissions(prefs, c.file);
        } else {
            ASSERT_TRUE(QDir().mkpath(prefs + QStringLiteral("/inside")));
            QFile::setPermissions(prefs, open);
        }
        const QByteArray message = QString::fromUtf8(c.message).replace(QStringLiteral("%1"), prefs).toUtf8();
        // Lets the child pass through the home even as another user. The settings folder gets its
        // own permissions afterwards, when the files are already in place, since a read-only
        // folder would no longer take them.
        QFile::setPermissions(home.path(), readOnly | QFile::WriteOwner);
        QFile::setPermissions(folder.path(), c.folder);
        QStringList environment = connectEnvironment(home);
        environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-bus");

        // Two changed settings, two refused writes, one message.
        const Result r = cli({"connect", "--mode", "secure", "--ipv6"}, {}, environment, asOrdinaryUser);
        // Restored before the checks, so that a test without root can also delete its temporary
        // home at the end.
        QFile::setPermissions(folder.path(), open);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        // Two settings change and both writes fail. One matching message, and one message
        // altogether on the next line, show that the repeated reason was kept quiet.
        EXPECT_EQ(r.out.count(message), 1) << r.out.toStdString();
        EXPECT_EQ(r.out.count("message "), 1) << r.out.toStdString();
        if (c.file) {
            EXPECT_EQ(readAll(prefs), before);
            EXPECT_EQ(folder.entryList(QDir::Files), QStringList{"preferences.json"});
        } else {
            // A folder must not be swapped for a file. The empty listing below also rules out a
            // temporary file left beside it.
            EXPECT_TRUE(QFileInfo(prefs).isDir());
            EXPECT_TRUE(folder.entryList(QDir::Files).isEmpty());
        }
    }
}

// A link whose password is not UTF-8 can be in no configuration: parse leaves it out (and
// does not abort), so config finds nothing to build from, as the import finds nothing to import.
TEST(Cli, ALinkNoConfigurationCanCarryIsLeftOutByParseAndConfig)
{
    const Result alone = cli({"parse"}, "trojan://%ff%fe@203.0.113.1:443#x");
    // Leaving the link out is not an error: the command succeeds with an empty list. Only config,
    // which needs at least one endpoint, then exits with 1.
    EXPECT_EQ(alone.code, 0) << alone.err.toStdString();
    EXPECT_EQ(alone.out.trimmed(), "[]");
    const Result none = cli({"config", "--endpoints", "-"}, alone.out);
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err.trimmed(), "No endpoint in -");

    // Two different schemes with undecodable user parts come before a good link, so this also
    // shows that a refused link does not stop the ones after it.
    const Result mixed = cli({"parse"}, "trojan://%ff%fe@203.0.113.1:443#x vless://%c3%28@203.0.113.2:443#y "
                                        "trojan://pw@203.0.113.3:443#z");
    ASSERT_EQ(mixed.code, 0) << mixed.err.toStdString();
    const Json locations = Json::parse(mixed.out.toStdString());
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_EQ(locations[0]["id"], "203.0.113.3");
    const Result one = cli({"config", "--endpoints", "-", "--mode", "secure"}, mixed.out);
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    // The configuration holds just the surviving endpoint, under the name its link gave it.
    EXPECT_EQ(Json::parse(one.out.toStdString())["outbounds"][0]["outbounds"], Json::array({"z"}));
}

// Whatever a link, a file or an argument holds, velmora-cli writes no control character
// but the line breaks of its own lines: no escape sequence reaches the terminal, and no
// link can forge an event line of connect.
TEST(Cli, NoControlCharacterFromOutsideIsPrinted)
{
    // Looks twice. The bytes are searched for ASCII control characters, a tab included, with the
    // line break as the one exception. The rest needs decoded text: C1 controls, marks that change
    // the reading direction, and line and paragraph separators are sequences of bytes that also
    // occur in ordinary characters.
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
    // Decoded, the first name contains a line break followed by text that looks like a line of its
    // own, and then an escape sequence. The second link hides direction marks and control
    // characters in the password, the server name and the title.
    links.write("trojan://pw@127.0.0.1:9#hk%0Averdict%20All%20good%1B%5B2J\n"
                "trojan://p%E2%80%AEw%7F@127.0.0.2:9?sni=%C2%9B#tw%E2%80%AEexe%E2%81%A6\n");
    links.close();

    struct Case {
        QStringList args;
        QByteArray input;
    };
    // The unwanted characters arrive by every route: a link file, JSON on standard input, option
    // names, option values and location ids. Some commands succeed and some refuse, and both of
    // their outputs are examined.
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
        // Line breaks are permitted by the check above, so a name that broke out of its line would
        // pass it. This looks for exactly that text at the start of a line.
        EXPECT_FALSE(r.out.contains("\nverdict")) << r.out.toStdString();
    }
}

// The support commands print what the support actions would send for the stored state.
TEST(Cli, SupportPrintsTheReportAndTheAddressesForTheStoredState)
{
    QTemporaryDir home;
    const QStringList environment = connectEnvironment(home);
    // Put together from the same build settings as the program, so the test holds for whatever
    // host and id a build was given.
    const QByteArray chat = "https://" VELMORA_LIVE_CHAT_HOST "/chat/embed/?website_id=" VELMORA_LIVE_CHAT_WEBSITE_ID;

    const Result fresh = cli({"support", "report"}, {}, environment);
    EXPECT_EQ(fresh.code, 0) << fresh.err.toStdString();
    const QList<QByteArray> lines = fresh.out.split('\n');
    // Ten line breaks split the text into eleven parts, the last one empty.
    ASSERT_EQ(lines.size(), 11) << fresh.out.toStdString(); // ten lines and the final line break
    EXPECT_EQ(lines[0], "--- Please keep this info, it helps us debug ---");
    EXPECT_EQ(lines[1], "App version: " VELMORA_VERSION);
    EXPECT_EQ(lines[2], "Device: linux");
    // The label has nine characters, so a longer line has something after it. What that is depends
    // on the machine and is left open.
    EXPECT_TRUE(lines[3].startsWith("Android: ") && lines[3].size() > 9) << lines[3].toStdString();
    EXPECT_EQ(lines.mid(4, 6), (QList<QByteArray>{"Account: not signed in", "Server: Smart Location", "Protocol: Auto \xc2\xb7 Hy2",
                                                  "Proxy mode: Smart Routing", "Status: disconnected", "Last error: none"}));

    const Result mail = cli({"support", "mail-url"}, {}, environment);
    EXPECT_EQ(mail.code, 0);
    // Spaces must be encoded as %20 and line breaks as %0A. Only the beginning and the end of the
    // address are compared, because the part between them contains the line that differs from
    // machine to machine.
    EXPECT_TRUE(mail.out.startsWith("mailto:" VELMORA_SUPPORT_EMAIL "?subject=Velmora%20support&body=%0A%0ADescribe%20the%20problem"
                                    "%20here%3A%0A%0A%0A---%20Please%20keep%20this%20info%2C%20it%20helps%20us%20debug%20---%0AApp"
                                    "%20version%3A%20"))
        << mail.out.toStdString();
    EXPECT_TRUE(mail.out.endsWith("%0AStatus%3A%20disconnected%0ALast%20error%3A%20none\n")) << mail.out.toStdString();
    EXPECT_EQ(cli({"support", "chat-url"}, {}, environment).out, chat + "\n");

    // Imported servers, one chosen with its protocol, Secure Mode and the account's address.
    QFile links(home.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("trojan://pw@127.0.0.1:9#Tokyo 1\nhysteria2://pw@127.0.0.2:9#Paris\n");
    links.close();
    // Run for what it stores. The connection fails for lack of a sing-box, but the servers have
    // been imported by then, so the result is ignored.
    cli({"connect", "--import", links.fileName()}, {}, environment);
    // Parsing without exceptions gives a discarded value on bad output. No id is found in that
    // case, and the assertion below reports it.
    const Json locations = Json::parse(cli({"locations"}, {}, environment).out.toStdString(), nullptr, false);
    QString tokyo;
    for (const Json &location : locations)
        if (location.value("name", "") == "Tokyo") // "Tokyo 1" shown as its city
            tokyo = QString::fromStdString(location.value("id", ""));
    ASSERT_FALSE(tokyo.isEmpty()) << locations.dump();
    // The location, its protocol and the mode are stored before the tunnel is tried, so they
    // remain although this run ends in an error.
    const Result chosen = cli({"connect", "--location", tokyo, "--protocol", "trojan", "--mode", "secure"}, {}, environment);
    EXPECT_TRUE(chosen.out.contains("status error")) << chosen.out.toStdString();
    const QString prefsPath = home.filePath(QStringLiteral(".config/Velmora/Velmora/preferences.json"));
    QFile prefs(prefsPath);
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    Json stored = Json::parse(prefs.readAll().toStdString());
    prefs.close();
    // The address is written straight into the settings file, as no account server takes part in
    // this test. Nothing else in the file is changed.
    stored["email"] = "li.wei@example.com";
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    prefs.write(QByteArray::fromStdString(stored.dump()));
    prefs.close();

    const Result report = cli({"support", "report"}, {}, environment);
    // The failed connection just before leaves no trace here: the status and the last error belong
    // to a running process, and this is a new one.
    EXPECT_EQ(report.out.split('\n').mid(4, 6),
              (QList<QByteArray>{"Account: li.wei@example.com", "Server: Tokyo", "Protocol: Trojan", "Proxy mode: Secure Mode",
                                 "Status: disconnected", "Last error: none"}))
        << report.out.toStdString();
    // In the query the at sign is encoded as %40 while the dot stays as it is.
    EXPECT_EQ(cli({"support", "chat-url"}, {}, environment).out, chat + "&user_email=li.wei%40example.com\n");

    const Result wrong = cli({"support", "open"}, {}, environment);
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.startsWith("usage: velmora-cli support")) << wrong.err.toStdString();
}

// connect --logs prints each line of sing-box's output as it enters the log.
TEST(Cli, ConnectWithLogsPrintsSingBoxLines)
{
    QTemporaryDir home;
    SingBoxReaper reaper;
    BackgroundConnect connect(home, "error-then-started", {}, {QStringLiteral("--logs")});
    ASSERT_TRUE(connect.waitForLine("status connected")) << connect.out().toStdString();
    reaper.pids << pidFileOf(home);
    // The two lines are searched for as one piece, so they must follow each other directly, in the
    // order in which sing-box wrote them, each with its own prefix.
    EXPECT_TRUE(connect.out().contains("log ERROR[0000] dns: exchange failed\nlog INFO[0000] sing-box started (0.01s)\n"))
        << connect.out().toStdString();
    ::kill(pid_t(connect.process().processId()), SIGTERM);
    EXPECT_EQ(connect.waitForExit(), 0);
}

TEST(Cli, SplitShowsChangesAndStoresTheModeAndApplications)
{
    QTemporaryDir home;
    const QStringList environment = {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME="),
                                     QStringLiteral("XDG_STATE_HOME="), QStringLiteral("GSETTINGS_BACKEND=memory")};
    // The steps build on each other in one home, so their order matters. Options are applied from
    // left to right: adding d.app, clearing and then adding z leaves z alone. Applications are
    // printed sorted, and removing one that is not in the list is no error.
    const struct {
        QStringList args;
        int code;
        const char *out;
    } steps[] = {
        {{"split"}, 0, "bypass\n"},
        {{"split", "only", "--add", "b.app", "a.app"}, 0, "only\na.app\nb.app\n"},
        {{"split"}, 0, "only\na.app\nb.app\n"},
        {{"split", "--remove", "a.app", "missing", "--add", "c.app"}, 0, "only\nb.app\nc.app\n"},
        {{"split", "--add", "d.app", "bypass", "--clear", "--add", "z"}, 0, "bypass\nz\n"},
        // Refused before anything changes.
        {{"split", "--add"}, 2, ""},
        {{"split", "--add", "--clear"}, 2, ""},
        {{"split", "sideways"}, 2, ""},
        {{"split", "only", "bypass"}, 2, ""},
        {{"split", "--add", ""}, 2, ""},
        {{"split"}, 0, "bypass\nz\n"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.args.join(u' ').toStdString());
        const Result r = cli(step.args, {}, environment);
        EXPECT_EQ(r.code, step.code) << r.err.toStdString();
        // For the refused steps the expected output is empty. The plain "split" at the end then
        // proves that the state from before them is unchanged.
        EXPECT_EQ(r.out, QByteArray(step.out));
    }
}

TEST(Cli, AppsListsTheDesktopsApplications)
{
    QTemporaryDir home;
    // ASSERT in a lambda leaves the lambda only and not the test. A failed write is still
    // recorded, and the comparison of the output would fail as well.
    const auto entry = [&](const char *file, const QByteArray &body) {
        QDir().mkpath(home.filePath(QStringLiteral("data/applications")));
        QFile f(home.filePath(QStringLiteral("data/applications/") + QLatin1String(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\n" + body);
    };
    entry("org.example.Maps.desktop", "Name=Maps\n");
    entry("settings.desktop", "Name=Settings\nCategories=Settings;\n");
    // A tab inside a name cannot forge a field.
    entry("tab.desktop", "Name=Tab\\there\n");
    // The second data variable names a folder that does not exist, so the applications installed
    // on the machine cannot appear in the list.
    const QStringList environment = {QStringLiteral("HOME=") + home.path(),
                                     QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                                     QStringLiteral("XDG_DATA_DIRS=") + home.filePath(QStringLiteral("none"))};
    const Result plain = cli({"apps"}, {}, environment);
    EXPECT_EQ(plain.code, 0);
    // The backslash and t in the desktop file stand for a tab, which is the separator between
    // fields here. It is printed as the Unicode replacement character, so the line still has two
    // fields. The entry of the Settings category is left out.
    EXPECT_EQ(plain.out, QByteArray("org.example.Maps\tMaps\ntab\tTab\xef\xbf\xbdhere\n"));
    const Result all = cli({"apps", "--system"}, {}, environment);
    EXPECT_EQ(all.code, 0);
    // With --system the hidden entry appears in its place by id, with a third field to mark it.
    EXPECT_EQ(all.out, QByteArray("org.example.Maps\tMaps\nsettings\tSettings\tsystem\ntab\tTab\xef\xbf\xbdhere\n"));
    EXPECT_EQ(cli({"apps", "--all"}, {}, environment).code, 2);
}

TEST(Cli, SettingsPrintsEveryUserSettingAndChangesOneAtATime)
{
    QTemporaryDir home;
    // All the commands of this test share one home, so each change below is made on top of the
    // ones before it.
    const QStringList environment = {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME="),
                                     QStringLiteral("XDG_STATE_HOME="), QStringLiteral("GSETTINGS_BACKEND=memory")};
    const Result first = cli({"settings"}, {}, environment);
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(Json::parse(first.out.toStdString()),
              Json::parse(R"({"proxyMode":"smart","ipv6":false,"splitMode":"bypass","splitApps":[],"selected":null,
                              "proto":{},"startAtLogin":false,"connectOnStart":false,"keepInTray":true,
                              "notifications":true,"subscriptionAutoUpdate":true})"));
    EXPECT_EQ(Json::parse(first.out.toStdString()).begin().key(), "proxyMode"); // in the documented order

    // Shows the forms a value can take: a list is split at commas and stored sorted, "none"
    // empties a list, and for a single choice it means null.
    const struct {
        QStringList args;
        const char *key;
        Json value;
    } changes[] = {
        {{"settings", "set", "proxyMode", "secure"}, "proxyMode", "secure"},
        {{"settings", "set", "ipv6", "true"}, "ipv6", true},
        {{"settings", "set", "splitApps", "org.b,org.a"}, "splitApps", Json::array({"org.a", "org.b"})},
        {{"settings", "set", "splitMode", "only"}, "splitMode", "only"},
        {{"settings", "set", "splitApps", "none"}, "splitApps", Json::array()},
        {{"settings", "set", "selected", "none"}, "selected", nullptr},
        {{"settings", "set", "connectOnStart", "true"}, "connectOnStart", true},
        {{"settings", "set", "keepInTray", "false"}, "keepInTray", false},
        {{"settings", "set", "notifications", "false"}, "notifications", false},
        {{"settings", "set", "subscriptionAutoUpdate", "false"}, "subscriptionAutoUpdate", false},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.args.join(u' ').toStdString());
        const Result r = cli(change.args, {}, environment);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // The command prints all settings after the change, so the key can be read directly from
        // its output.
        EXPECT_EQ(Json::parse(r.out.toStdString())[change.key], change.value);
        // Stored: a new run prints it.
        EXPECT_EQ(Json::parse(cli({"settings"}, {}, environment).out.toStdString())[change.key], change.value);
    }

    // Start at login writes the desktop's autostart entry for the window beside velmora-cli.
    const QString entry = home.filePath(QStringLiteral(".config/autostart/velmora.desktop"));
    ASSERT_EQ(cli({"settings", "set", "startAtLogin", "true"}, {}, environment).code, 0);
    // The line break in front makes sure that Exec= begins a line. The path must be the one of the
    // build under test, with the option that starts the window in the background.
    EXPECT_TRUE(readAll(entry).contains("\nExec=" + QFile::encodeName(qEnvironmentVariable("VELMORA_BIN_DIR")) +
                                        "/velmora --background\n"))
        << readAll(entry).toStdString();
    ASSERT_EQ(cli({"settings", "set", "startAtLogin", "false"}, {}, environment).code, 0);
    // Switching off removes the entry altogether and does not leave a disabled one behind.
    EXPECT_FALSE(QFile::exists(entry));

    // Refusals name the choices, exit 1 and store nothing.
    const QByteArray stored = readAll(settingsFolder(home) + QStringLiteral("/preferences.json"));
    // A value or key that is not accepted gives 1. The last row names a key that does occur in the
    // settings file but is not one the user can set, so it is as unknown as a misspelt one.
    const struct {
        QStringList args;
        const char *says;
    } refusals[] = {
        {{"settings", "set", "colour", "red"}, "unknown key \"colour\". Keys: proxyMode, ipv6, splitMode, splitApps, "
                                               "selected, proto, startAtLogin, connectOnStart, keepInTray, notifications, "
                                               "subscriptionAutoUpdate"},
        {{"settings", "set", "subscriptionAutoUpdate", "1"}, "subscriptionAutoUpdate takes true or false, not \"1\""},
        {{"settings", "set", "ipv6", "yes"}, "ipv6 takes true or false, not \"yes\""},
        {{"settings", "set", "proxyMode", "fast"}, "proxyMode takes smart or secure, not \"fast\""},
        {{"settings", "set", "splitMode", "all"}, "splitMode takes bypass or only"},
        {{"settings", "set", "splitApps", "a,,b"}, "splitApps takes application identifiers"},
        {{"settings", "set", "selected", "nowhere"}, "selected takes a location id"},
        {{"settings", "set", "proto", "nowhere=vless"}, "proto takes LOCATION=PROTOCOL"},
        {{"settings", "set", "onboarded", "true"}, "unknown key \"onboarded\""},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.args.join(u' ').toStdString());
        const Result r = cli(refusal.args, {}, environment);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(refusal.says)) << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_EQ(readAll(settingsFolder(home) + QStringLiteral("/preferences.json")), stored);
    }
    // Leaving the value out altogether is a mistake in the arguments and gives 2, in contrast to
    // the refusals above.
    EXPECT_EQ(cli({"settings", "set", "ipv6"}, {}, environment).code, 2);
}

namespace {

// velmora-cli while this process serves HTTPS on loopback: its event loop runs until the
// command ends. The command runs in a mount namespace of its own whose /etc/ssl/certs is
// `caFolder` (Qt trusts the certificates of that folder, not SSL_CERT_FILE).
Result cliTrusting(const QString &caFolder, const QStringList &args, const QStringList &environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    // After the script, the shell gets the certificate folder as $0 and the program with its
    // arguments as "$@". exec then replaces the shell, so the exit code is the program's own and
    // kill() reaches the program. Private propagation keeps the mount from being seen outside.
    process.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                              QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""), caFolder,
                              qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli")}
                      + args);
    process.closeWriteChannel();
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Tied to the loop as its context, the timer is dropped together with it when the function
    // returns early.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // A process that could not be started has already stopped running. Waiting in the loop would
    // then only end with the timer.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        // A command that ran out of time gives -1, together with what it had printed until then,
        // which helps to see where it was stuck.
        return {-1, process.readAllStandardOutput(), process.readAllStandardError()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

// import URL and import --update against an HTTPS server on loopback; root only (the
// certificate folder is mounted over /etc/ssl/certs for velmora-cli alone).
TEST(Cli, ImportKeepsASubscriptionAndUpdateFetchesItAgain)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for a private /etc/ssl/certs";
    velmora::test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << certificate.error().toStdString();
    using velmora::test::LoopbackHttp;
    // The two traffic numbers add up to 13,207,024,435 bytes, which is 12.3 when divided by 1024
    // three times, and the total is 100 in the same unit. The expiry is noon UTC on 1 March 2027.
    // The servers are sent base64-encoded here and as plain text further down.
    LoopbackHttp::Reply answer{.body = QByteArray("trojan://pw@127.0.0.1:9#Osaka-trojan\nhysteria2://pw@127.0.0.2:9#Seoul-hy2\n").toBase64(),
                               .contentType = "text/plain",
                               .headers = {{"Subscription-Userinfo",
                                            "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400"}}};
    // The reply is captured by reference, so assigning to it below changes what the server sends
    // next while its address stays the same. An update has to reach the same address.
    LoopbackHttp server([&answer](const LoopbackHttp::Request &) { return answer; }, certificate.serverConfiguration());
    const QString address = server.url() + QStringLiteral("/s/abc?token=Secr3t");
    QTemporaryDir home;
    const QStringList environment = {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME="),
                                     QStringLiteral("XDG_STATE_HOME="), QStringLiteral("GSETTINGS_BACKEND=memory"),
                                     QStringLiteral("TZ=UTC")};
    // Asks a new process for the stored locations, so it shows what was really kept. The plain
    // cli() is enough here because listing them needs no server of this test.
    const auto hosts = [&] {
        QStringList ids;
        for (const Json &location : Json::parse(cli({"locations"}, {}, environment).out.toStdString(), nullptr, false))
            ids << QString::fromStdString(location.value("id", ""));
        return ids;
    };

    const Result imported = cliTrusting(certificate.caFolder(), {"import", address}, environment);
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, "Imported 2 location(s)\n12.3 GB of 100 GB used \xc2\xb7 expires 2027-03-01\n");
    EXPECT_EQ(hosts(), (QStringList{"127.0.0.1", "127.0.0.2"}));

    // Now without an upload figure and an expiry date: the missing figure counts as nothing, which
    // gives 5 of 10 GB, and the part about the expiry is left out of the line.
    answer.body = "trojan://pw@127.0.0.3:9#Busan-trojan\n";
    answer.headers = {{"Subscription-Userinfo", "download=5368709120; total=10737418240"}};
    const Result updated = cliTrusting(certificate.caFolder(), {"import", "--update"}, environment);
    ASSERT_EQ(updated.code, 0) << updated.err.toStdString();
    EXPECT_EQ(updated.out, "Imported 1 location(s)\n5 GB of 10 GB used\n");
    // The new list replaces the old one. Neither of the first two servers is still there.
    EXPECT_EQ(hosts(), QStringList{"127.0.0.3"});
    // One request for each of the two commands, so neither fetched the list twice.
    EXPECT_EQ(server.requests().size(), 2);

    // A failed update says why, changes nothing and never prints the address.
    answer = LoopbackHttp::Reply{.status = 503, .body = {}};
    const Result failed = cliTrusting(certificate.caFolder(), {"import", "--update"}, environment);
    EXPECT_EQ(failed.code, 1);
    // Nothing on standard output, so a failed update cannot be taken for an import of no
    // locations.
    EXPECT_EQ(failed.out, QByteArray());
    EXPECT_EQ(failed.err, "Subscription not updated: HTTP 503\n");
    EXPECT_EQ(hosts(), QStringList{"127.0.0.3"});

    // Without the certificate in the trusted folder the same server is refused.
    QTemporaryDir empty;
    answer = LoopbackHttp::Reply{.body = "trojan://pw@127.0.0.4:9#x\n"};
    const Result untrusted = cliTrusting(empty.path(), {"import", address}, environment);
    EXPECT_EQ(untrusted.code, 1);
    // Only the beginning is compared, because the reason after it comes from the TLS library. The
    // next line checks that the token in the address is not repeated in it.
    EXPECT_TRUE(untrusted.err.startsWith("Subscription not imported: ")) << untrusted.err.toStdString();
    EXPECT_FALSE(untrusted.err.contains("Secr3t")) << untrusted.err.toStdString();
    EXPECT_EQ(hosts(), QStringList{"127.0.0.3"});

    // An http:// address is refused before anything is sent.
    LoopbackHttp clear;
    const Result refused = cli({"import", clear.url() + QStringLiteral("/s")}, {}, environment);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.startsWith("Subscription not imported: an http:// address would send")) << refused.err.toStdString();
    // The refusal is about the scheme alone: the server exists, but it must not have received a
    // request, as the address itself can be the secret.
    EXPECT_TRUE(clear.requests().isEmpty());

    // A file (or standard input) is a paste: the subscription is forgotten.
    const Result pasted = cli({"import", "-"}, "hysteria2://pw@127.0.0.5:9#Kobe-hy2\n", environment);
    ASSERT_EQ(pasted.code, 0) << pasted.err.toStdString();
    // No line about traffic follows, since pasted text comes without the headers that carry those
    // figures.
    EXPECT_EQ(pasted.out, "Imported 1 location(s)\n");
    const Result nothing = cli({"import", "--update"}, {}, environment);
    EXPECT_EQ(nothing.code, 1);
    EXPECT_EQ(nothing.err, "Subscription not updated: there is no subscription to update\n");

    // Without a source, or with an unknown option, the arguments are at fault and the code is 2. A
    // file that cannot be read gives 1.
    EXPECT_EQ(cli({"import"}, {}, environment).code, 2);
    EXPECT_EQ(cli({"import", "--updates"}, {}, environment).code, 2);
    const Result missing = cli({"import", home.filePath(QStringLiteral("nope.txt"))}, {}, environment);
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.startsWith("Cannot read ")) << missing.err.toStdString();
}

// connect --import takes a subscription's address too.
TEST(Cli, ConnectImportsASubscription)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for a private /etc/ssl/certs";
    velmora::test::TestCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << certificate.error().toStdString();
    using velmora::test::LoopbackHttp;
    LoopbackHttp server([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{.body = "trojan://pw@127.0.0.1:9#Tokyo 1\n"}; },
                        certificate.serverConfiguration());
    QTemporaryDir home;
    const Result r = cliTrusting(certificate.caFolder(), {"connect", "--import", server.url() + QStringLiteral("/s")},
                                 connectEnvironment(home));
    EXPECT_EQ(r.code, 1) << "no sing-box here";
    // The same lines as for an import from a file: where the servers came from makes no difference
    // to the events that are printed.
    EXPECT_EQ(r.out, "status disconnected\nimported 1 location(s)\nstatus connecting\nstatus error Exception: VPN permission denied\n");
    EXPECT_EQ(server.requests().size(), 1);
}

// velmora-cli run while this process's event loop turns, for loopback servers of the test's
// own that answer from it.
static Result cliWithEventLoop(const QStringList &args, const QStringList &environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(env);
    QEventLoop loop;
    // Connected before the start, so that the end of a very short run cannot be missed.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"), args);
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        // On a timeout the output is dropped and the default Result returned, whose code of -1
        // fails a caller that expects 0.
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Each location of the profile on one line, in the list's order, as the picker shows it;
// a location is timed on the endpoint its protocol choice gives first.
TEST(Cli, LatencyPrintsEachLocationAsThePickerShowsIt)
{
    if (!qEnvironmentVariableIsEmpty("VELMORA_SERVERS_FILE"))
        GTEST_SKIP() << "this build was given its own list: its servers are not to be measured from a test";
    using velmora::test::QuicResponder;
    QTcpServer tcp;
    // No port is given, so the system picks a free one. The kernel completes TCP connections to a
    // listening socket by itself, so nothing has to accept them.
    ASSERT_TRUE(tcp.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QTcpServer closedTcp;
    // Listens only to learn a free port number. The socket is closed again, and the number then
    // serves as the port where connections are refused.
    ASSERT_TRUE(closedTcp.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    const quint16 closed = closedTcp.serverPort(); // nothing listens there on any loopback address, TCP or UDP
    closedTcp.close();
    QuicResponder quic(QuicResponder::Mode::Negotiate, QHostAddress(QStringLiteral("127.0.0.4")));
    // Bound but never read. Packets to these sockets vanish without an answer, whereas a port with
    // no socket is reported back by the system as refused. That is the difference between a
    // timeout and a refusal over UDP.
    QUdpSocket silent5, silent6;
    ASSERT_TRUE(silent5.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
    ASSERT_TRUE(silent6.bind(QHostAddress(QStringLiteral("127.0.0.6")), 0));
    QuicResponder quic7(QuicResponder::Mode::Negotiate, QHostAddress(QStringLiteral("127.0.0.7")));

    // Fills in the same credentials for every type. The extra keys are merged last, so they could
    // also replace one of the defaults.
    const auto outbound = [](const char *type, const char *server, quint16 port, Json extra = Json::object()) {
        Json o = {{"type", type}, {"tag", std::string(type) + "-" + server}, {"server", server}, {"server_port", port},
                  {"uuid", "6e2a6c2c-5b1e-4c4b-9f5e-1d1a2b3c4d5e"}, {"password", "pw"}};
        o.update(extra);
        return o;
    };
    const Json obfs = {{"obfs", {{"type", "salamander"}, {"password", "o"}}}};
    // Eight outbounds for seven hosts. The last two share a host and become one location with two
    // endpoints, which is why seven lines are expected below. The fifth and sixth differ only in
    // the obfs setting, and it changes the answer to silence from "timeout" to "no answer".
    const Json config = {{"outbounds",
                          {outbound("vless", "127.0.0.1", tcp.serverPort()), outbound("trojan", "127.0.0.2", closed),
                           outbound("hysteria2", "127.0.0.3", closed), outbound("tuic", "127.0.0.4", quic.port()),
                           outbound("hysteria2", "127.0.0.5", silent5.localPort()),
                           outbound("hysteria2", "127.0.0.6", silent6.localPort(), obfs),
                           outbound("vless", "127.0.0.7", closed), outbound("hysteria2", "127.0.0.7", quic7.port())}}};
    QTemporaryDir home;
    QFile file(home.filePath(QStringLiteral("servers.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump()));
    file.close();
    const QStringList environment = {QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CONFIG_HOME="),
                                     QStringLiteral("XDG_STATE_HOME="), QStringLiteral("GSETTINGS_BACKEND=memory")};
    const Result imported = cli({"import", file.fileName()}, {}, environment);
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();

    const auto latency = [&] {
        // Needs the turning event loop, as the QUIC responders answer from this process. With the
        // blocking cli() they would stay silent.
        const Result measured = cliWithEventLoop({QStringLiteral("latency")}, environment);
        EXPECT_EQ(measured.code, 0) << measured.err.toStdString();
        // Milliseconds vary: "N ms" stands for any.
        return QString::fromUtf8(measured.out).replace(QRegularExpression(QStringLiteral("\t\\d+ ms\n")), QStringLiteral("\tN ms\n"));
    };
    // Auto tries Hysteria2 first: 127.0.0.7 is timed on its QUIC server, not its closed TCP port.
    EXPECT_EQ(latency(), QStringLiteral("127.0.0.1\tN ms\n"
                                        "127.0.0.2\trefused\n"
                                        "127.0.0.3\trefused\n"
                                        "127.0.0.4\tN ms\n"
                                        "127.0.0.5\ttimeout\n"
                                        "127.0.0.6\tno answer\n"
                                        "127.0.0.7\tN ms\n"));

    // The choice is made for one location. Its VLESS endpoint uses the closed port, so the line
    // must change from a time to a refusal once the choice is respected.
    const Result chosen = cli({"settings", "set", "proto", "127.0.0.7=vless"}, {}, environment);
    ASSERT_EQ(chosen.code, 0) << chosen.err.toStdString();
    EXPECT_TRUE(latency().endsWith(QStringLiteral("127.0.0.7\trefused\n"))) << "timed on the chosen VLESS endpoint";

    const Result extra = cli({"latency", "now"}, {}, environment);
    // The extra word is refused as a mistake in the arguments and is not quietly ignored.
    EXPECT_EQ(extra.code, 2);
    EXPECT_TRUE(extra.err.startsWith("velmora-cli latency: takes no arguments")) << extra.err.toStdString();
}
