// velmora-cli as a user runs it: arguments in, text and an exit code out.

#include "json.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using velmora::Json;

namespace {

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result cli(const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"), args);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(20000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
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
