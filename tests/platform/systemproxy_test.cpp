// The desktop's proxy setting, for real: GSettings in a keyfile under a throwaway
// XDG_CONFIG_HOME, written with `gsettings` as sing-box writes it.

#include "platform/platform.h"
#include "runtask.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;

namespace {

class SystemProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "no gsettings";
        ASSERT_TRUE(config.isValid());
        m_backend = qgetenv("GSETTINGS_BACKEND");
        m_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("GSETTINGS_BACKEND", m_backend);
        m_config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", m_config);
    }
    static QString gsettings(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("gsettings"), args);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    static void set(const char *schema, const char *key, const QString &value)
    {
        gsettings({QStringLiteral("set"), QLatin1String(schema), QLatin1String(key), value});
    }
    // sing-box's own writes for a local proxy at host:port (ftp, http, https and socks).
    static void pointAt(const char *kind, const QString &host, int port)
    {
        const QString schema = QStringLiteral("org.gnome.system.proxy.") + QLatin1String(kind);
        gsettings({QStringLiteral("set"), schema, QStringLiteral("host"), host});
        gsettings({QStringLiteral("set"), schema, QStringLiteral("port"), QString::number(port)});
    }

    QTemporaryDir config;

private:
    QByteArray m_backend;
    QByteArray m_config;
};

} // namespace

TEST_F(SystemProxy, OnlyAManualProxyWhollyAtOurAddressIsOurs)
{
    struct Case {
        const char *name;
        const char *mode;
        const char *kind; // which proxies point at host:port; the others stay empty
        const char *host;
        int port;
        const char *changed; // then the user points this one at 10.0.0.1:3128
        bool ours;
    };
    const Case cases[] = {
        {"as sing-box leaves it", "manual", "all", "127.0.0.1", 20780, "", true},
        {"HTTP only", "manual", "http", "127.0.0.1", 20780, "", true},
        {"another proxy", "manual", "all", "10.0.0.1", 3128, "", false},
        {"another port here", "manual", "all", "127.0.0.1", 20781, "", false},
        {"another loopback address", "manual", "http", "127.0.0.2", 20780, "", false},
        {"switched off", "none", "all", "127.0.0.1", 20780, "", false},
        {"automatic", "auto", "all", "127.0.0.1", 20780, "", false},
        {"SOCKS only, no HTTP proxy", "manual", "socks", "127.0.0.1", 20780, "", false},
        {"ours, then HTTP changed", "manual", "all", "127.0.0.1", 20780, "http", false},
        {"ours, then HTTPS changed", "manual", "all", "127.0.0.1", 20780, "https", false},
        {"ours, then SOCKS changed", "manual", "all", "127.0.0.1", 20780, "socks", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsettings({QStringLiteral("reset-recursively"), QStringLiteral("org.gnome.system.proxy")});
        for (const char *kind : {"ftp", "http", "https", "socks"}) {
            if (QByteArray(c.kind) == "all" || QByteArray(c.kind) == kind)
                pointAt(kind, QLatin1String(c.host), c.port);
        }
        if (*c.changed)
            pointAt(c.changed, QStringLiteral("10.0.0.1"), 3128);
        set("org.gnome.system.proxy", "mode", QLatin1String(c.mode));
        EXPECT_EQ(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)), c.ours);
    }
}

TEST_F(SystemProxy, ResetTurnsItOffAndItIsNoLongerOurs)
{
    for (const char *kind : {"ftp", "http", "https", "socks"})
        pointAt(kind, QStringLiteral("127.0.0.1"), 20780);
    set("org.gnome.system.proxy", "mode", QStringLiteral("manual"));
    ASSERT_TRUE(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)));

    runTask(platform::resetSystemProxy());
    EXPECT_EQ(gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}), "'none'");
    EXPECT_FALSE(runTask(platform::systemProxyPointsAt(QStringLiteral("127.0.0.1"), 20780)));
}
