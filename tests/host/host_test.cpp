// Starts the real velmora executable (offscreen) and checks what a user would see on disk:
// it reaches its first frame whatever the settings file holds, and moves plain secrets
// into the keyring.

#include "platform/platform.h"
#include "runtask.h"

#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using velmora::test::runTask;

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class HostTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    QString prefsPath = QDir(config.path()).filePath(QStringLiteral("Velmora/Velmora/preferences.json"));

    void writePrefs(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(prefsPath).absolutePath());
        QFile f(prefsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readPrefs() const
    {
        QFile f(prefsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Starts velmora until its first frame (it quits there), with `extra` added to the environment.
    Outcome start(const QList<std::pair<QString, QString>> &extra = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMORA_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora"), {QStringLiteral("--unused"), QStringLiteral("ü")});
        Outcome outcome;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        return outcome;
    }
};

} // namespace

TEST_F(HostTest, ReachesTheFirstFrameWhateverTheSettingsFileHolds)
{
    const QByteArray cases[] = {
        {},
        R"({"onboarded":true})",
        R"({"onboarded":true,"proxyMode":"sec)",
        QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10),
        R"({"onboarded":"yes","ipv6":[1],"proxyMode":{},"splitApps":"x","proto":"nope","selected":5})",
        R"([1,2,3])",
    };
    for (const QByteArray &prefs : cases) {
        SCOPED_TRACE(prefs.left(24).toStdString());
        if (!prefs.isNull())
            writePrefs(prefs);
        const Outcome outcome = start();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.startsWith("first-frame rss_kb=")) << outcome.out.toStdString() << outcome.err.toStdString();
        if (!prefs.isNull()) {
            EXPECT_EQ(readPrefs(), prefs) << "a start never rewrites the settings file";
        }
    }
}

// What the Windows test under Wine reads instead of the accessibility tree: the screen the
// first frame shows, and the frame itself.
TEST_F(HostTest, TheFirstFrameNamesItsScreenAndCanBeGrabbed)
{
    const QString grab = QDir(config.path()).filePath(QStringLiteral("first-frame.png"));
    qputenv("VELMORA_FIRST_FRAME_GRAB", QFile::encodeName(grab));
    const Outcome fresh = start();
    qunsetenv("VELMORA_FIRST_FRAME_GRAB");
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err.toStdString();
    EXPECT_TRUE(fresh.out.contains("\nshown-screen onboarding\n")) << fresh.out.toStdString();
    EXPECT_TRUE(fresh.out.contains("\ngrab ")) << fresh.out.toStdString();
    const QImage image(grab);
    EXPECT_FALSE(image.isNull());

    writePrefs(R"({"onboarded":true})");
    const Outcome onboarded = start();
    EXPECT_TRUE(onboarded.out.contains("\nshown-screen home\n")) << onboarded.out.toStdString();
}

TEST_F(HostTest, OneStartMovesPlainSecretsIntoTheKeyring)
{
    auto store = velmora::platform::createSecureStore();
    for (const char *key : {"token", "imported", "apiConfig"})
        runTask(store->remove(QString::fromLatin1(key)));
    writePrefs(R"({"onboarded":true,"token":"tok-9","imported":"trojan://pw@jp.example.org:443#jp1","apiConfig":"{}"})");

    const Outcome outcome = start();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    EXPECT_EQ(nlohmann::ordered_json::parse(readPrefs().toStdString()), nlohmann::ordered_json::parse(R"({"onboarded":true})"));
    EXPECT_EQ(runTask(store->read(QStringLiteral("token"))), QStringLiteral("tok-9"));
    EXPECT_EQ(runTask(store->read(QStringLiteral("imported"))), QStringLiteral("trojan://pw@jp.example.org:443#jp1"));
    EXPECT_EQ(runTask(store->read(QStringLiteral("apiConfig"))), QStringLiteral("{}"));
}

// The steps of the start-up trace (VELMORA_STARTUP_TRACE=1) in the order printed, each with its
// moment.
QList<std::pair<QString, double>> traceSteps(const QByteArray &err)
{
    QList<std::pair<QString, double>> steps;
    for (const QByteArray &line : err.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "startup")
            steps.append({QString::fromLatin1(parts[1]), parts[2].toDouble()});
    }
    return steps;
}

// Qt draws no hidden window: the window is shown out of sight, and appears once a frame with
// its first screen has been drawn.
TEST_F(HostTest, TheWindowAppearsOnlyAfterItsFirstFrame)
{
    writePrefs(R"({"onboarded":true})");
    const Outcome outcome = start({{QStringLiteral("VELMORA_STARTUP_TRACE"), QStringLiteral("1")}});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QStringList order;
    QHash<QString, double> at;
    for (const auto &[step, ms] : traceSteps(outcome.err)) {
        order << step;
        at.insert(step, ms);
    }
    for (const char *step : {"shown", "first-frame", "visible"})
        ASSERT_TRUE(order.contains(QLatin1String(step))) << step << " missing from " << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(order.indexOf(QStringLiteral("shown")), order.indexOf(QStringLiteral("first-frame")));
    EXPECT_LT(order.indexOf(QStringLiteral("first-frame")), order.indexOf(QStringLiteral("visible")));
    EXPECT_LE(at.value(QStringLiteral("first-frame")), at.value(QStringLiteral("visible")));
}

// A window that cannot be loaded ends the process with code 1 and the engine's reasons; it
// never stays behind without a window. (The exit is queued, so it also holds should the load
// fail before the event loop runs.) A module earlier in the import path hides the real one:
// one whose plugin is missing would not do, the engine then goes on to the next folder.
TEST_F(HostTest, EndsWithCodeOneWhenTheWindowCannotBeLoaded)
{
    struct Case {
        const char *name;
        const char *module; // its folder under the import path
        QByteArray qmldir;
        QByteArray file; // Broken.qml beside it, when not null
        const char *reason; // in the engine's errors
    };
    const Case cases[] = {
        {"the home screen's layouts in a missing file", "QtQuick/Layouts",
         "module QtQuick.Layouts\nColumnLayout 6.0 Missing.qml\nRowLayout 6.0 Missing.qml\n", {}, "Missing.qml: No such file"},
        {"the icons' shapes in a file that does not parse", "QtQuick/Shapes",
         "module QtQuick.Shapes\nShape 6.0 Broken.qml\nShapePath 6.0 Broken.qml\nPathSvg 6.0 Broken.qml\nPathAngleArc 6.0 Broken.qml\n",
         "this is not QML {\n", "Broken.qml:1:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir imports;
        const QDir module(QDir(imports.path()).filePath(QString::fromLatin1(c.module)));
        ASSERT_TRUE(module.mkpath(QStringLiteral(".")));
        QFile qmldir(module.filePath(QStringLiteral("qmldir")));
        ASSERT_TRUE(qmldir.open(QIODevice::WriteOnly));
        qmldir.write(c.qmldir);
        qmldir.close();
        if (!c.file.isNull()) {
            QFile broken(module.filePath(QStringLiteral("Broken.qml")));
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write(c.file);
        }
        // A start that loaded would quit at its first frame with code 0; one left running is
        // killed after a minute (code -1).
        const Outcome outcome = start({{QStringLiteral("QML_IMPORT_PATH"), imports.path()}});
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("Failed to create view controller.")) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(c.reason)) << outcome.err.toStdString();
        EXPECT_FALSE(outcome.out.contains("first-frame")) << outcome.out.toStdString();
    }
}

namespace {

// org.freedesktop.Notifications as a desktop offers it, recording each notification.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received; // "summary | body"

public Q_SLOTS:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body, const QStringList &,
                const QVariantMap &, int)
    {
        received << QStringLiteral("%1 | %2").arg(summary, body);
        return uint(received.size());
    }
};

} // namespace

// Started at login with "Connect when Velmora starts": no window in front, the stored
// location connected through a stand-in sing-box, and the outcome told by notification.
TEST_F(HostTest, StartedInTheBackgroundItConnectsAndSaysSo)
{
    NotificationService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    });
    auto store = velmora::platform::createSecureStore();
    for (const char *key : {"token", "apiConfig"})
        runTask(store->remove(QString::fromLatin1(key)));
    runTask(store->write(QStringLiteral("imported"), QStringLiteral("hy2://p@203.0.113.9:443#osaka-hy2")));
    writePrefs(R"({"onboarded":true,"connectOnStart":true,"selected":"203.0.113.9"})");

    QTemporaryDir state;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZENTREL_SINGBOX"), qEnvironmentVariable("VELMORA_FAKE_SINGBOX"));
    env.insert(QStringLiteral("FAKE_SINGBOX"), QStringLiteral("started"));
    env.insert(QStringLiteral("VELMORA_FORCE_PROXY"), QStringLiteral("1"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora"), {QStringLiteral("--background")});
    const auto ended = qScopeGuard([&] {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
        // The window leaves a connected tunnel running when it ends: stop the stand-in.
        QFile pid(QDir(state.path()).filePath(QStringLiteral("Velmora/sing-box.pid")));
        if (pid.open(QIODevice::ReadOnly))
            velmora::platform::killProcess(pid.readAll().trimmed().toLongLong());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.received.isEmpty(); }, 30000))
        << process.readAllStandardError().toStdString();
    EXPECT_EQ(service.received.first().toStdString(), "Velmora connected | Connected to osaka");
}

// A window gone while connected leaves its tunnel running; the next start takes that tunnel
// over (so connecting at start has nothing to do): no second sing-box, no second "connected".
TEST_F(HostTest, TheNextStartTakesOverTheTunnelTheLastWindowLeftRunning)
{
    NotificationService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    });
    auto store = velmora::platform::createSecureStore();
    for (const char *key : {"token", "apiConfig"})
        runTask(store->remove(QString::fromLatin1(key)));
    runTask(store->write(QStringLiteral("imported"), QStringLiteral("hy2://p@203.0.113.9:443#osaka-hy2")));
    writePrefs(R"({"onboarded":true,"connectOnStart":true,"selected":"203.0.113.9"})");

    QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZENTREL_SINGBOX"), qEnvironmentVariable("VELMORA_FAKE_SINGBOX"));
    env.insert(QStringLiteral("FAKE_SINGBOX"), QStringLiteral("started"));
    env.insert(QStringLiteral("VELMORA_FORCE_PROXY"), QStringLiteral("1"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // The working folder's process id file, wherever the platform keeps the working folder.
    const auto pidOf = [&]() -> qint64 {
        QDirIterator found(state.path(), {QStringLiteral("sing-box.pid")}, QDir::Files, QDirIterator::Subdirectories);
        if (!found.hasNext())
            return 0;
        QFile pid(found.next());
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
    };
    const auto stopStandIn = qScopeGuard([&] {
        if (const qint64 pid = pidOf())
            velmora::platform::killProcess(pid);
    });
    const auto window = [&](QProcess &process) {
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora"), {QStringLiteral("--background")});
    };
    const auto end = [](QProcess &process) {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    };

    QProcess first;
    window(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.received.isEmpty(); }, 30000)) << first.readAllStandardError().toStdString();
    const qint64 running = pidOf();
    ASSERT_GT(running, 0);
    // Ended as a window closed without a tray leaves it (or as a crash would): its tunnel
    // keeps running. (A quit, SIGTERM here, disconnects.)
    first.kill();
    first.waitForFinished();
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(running));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly)) << "the tunnel outlives its window";
    ASSERT_TRUE(commandLine.readAll().contains("run")) << "and it is the tunnel";

    QProcess second;
    window(second);
    // Its start is over once it wrote the window's first frame or had 5 s: the same tunnel runs,
    // and nothing connected anew.
    QTest::qWait(5000);
    end(second);
    EXPECT_EQ(pidOf(), running);
    // (The adopted tunnel is tested as any, so its verdict may be told.)
    EXPECT_EQ(service.received.filter(QStringLiteral("Velmora connected")).size(), 1) << service.received.join(u'\n').toStdString();
}

#include "host_test.moc"
