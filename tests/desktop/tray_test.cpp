// The tray's menu used against a real controller (offscreen, where no tray shows: the menu
// exists all the same), Quit with the desktop's proxy in a real GSettings keyfile, and
// notifications delivered over a private session bus to a recording notification service.

#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "tunnelsettings/tunnelsettings.h"
#include "catalogue/catalogue.h"
#include "desktop/desktop.h"
#include "platform/platform.h"
#include "runtask.h"
#include "tunnel/singboxrunner.h"
#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// org.freedesktop.Notifications as a desktop offers it, recording each notification.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds one line per Notify call in order of arrival, so a test can check both the text and
    // how many were sent.
    QStringList received; // "app | summary | body"

public Q_SLOTS:
    // The parameter types make up the D-Bus signature a caller must match, so none can be dropped
    // or changed even though most go unused. The returned id is the list's size after the append:
    // 1 for the first notification, and so never 0, which the protocol reserves.
    uint Notify(const QString &app, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        // The three texts are filled in by one arg() call, so a "%1" inside a summary or body
        // stays as it is. Chained calls would replace it.
        received << QStringLiteral("%1 | %2 | %3").arg(app, summary, body);
        return uint(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// The order matters: locationId(0) is the Tokyo server and locationId(1) the Seoul one.
const QByteArray kServers = "hy2://p@203.0.113.1:443#tokyo-hy2\n"
                            "trojan://p@203.0.113.2:443#seoul-trojan\n";

class TrayTest : public ::testing::Test {
protected:
    // New for each test, as gtest builds a new fixture every time. Declared first, so the folder
    // is deleted after the controller and runner that use paths in it are gone.
    QTemporaryDir dir;
    // Shared with the controller; kept here so that tests can read its state, last error and
    // configuration path.
    std::shared_ptr<SingBoxRunner> runner;
    std::unique_ptr<AppController> controller;
    // restore() copies this and the notifier into what it builds, so a test has to set them before
    // calling it. Left alone, both are empty.
    std::function<QCoro::Task<>()> resetSystemProxy;
    std::shared_ptr<Notifier> notifier;
    DesktopNet desktopNet = DesktopNet::Tun;

    void SetUp() override
    {
        // The store outlives the process, and restore() opens it again. A token or imported
        // servers left by an earlier run would change which locations the controller finds.
        auto store = platform::createSecureStore();
        for (const char *key : {"token", "imported", "apiConfig"})
            runTask(store->remove(QString::fromLatin1(key)));
        // The environment is shared by all tests in this process, and one of them changes this
        // value, so it is set again before each.
        qputenv("FAKE_SINGBOX", "started");
    }
    void TearDown() override
    {
        // Null when a test ended before restore(), for instance when it was skipped.
        if (controller)
            runTask(controller->connection()->disconnect());
    }
    // Builds the runner and the controller on this test's folder, then waits for the controller to
    // load its state. Call it once the fixture's fields are set and before anything that uses
    // controller or runner.
    void restore()
    {
        QFile f(dir.filePath(QStringLiteral("servers.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kServers);
        // Closed before the controller exists, so that the whole list is on disk when it is read.
        f.close();
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(QStringLiteral("work"));
        setup.executable = qEnvironmentVariable("VELMORA_FAKE_SINGBOX");
        setup.assetsFolder = dir.path();
        setup.startLimit = 1500ms;
        setup.stopLimit = 400ms;
        setup.resetSystemProxy = resetSystemProxy;
        runner = std::make_shared<SingBoxRunner>(setup);
        AppEnvironment env;
        env.preferencesFile = dir.filePath(QStringLiteral("preferences.json"));
        env.assetsFolder = dir.path();
        env.secureStore = platform::createSecureStore();
        env.runner = runner;
        env.notifier = notifier;
        // Unlike the fields copied above, desktopNet is read through the fixture whenever the
        // controller asks, so a later change still counts.
        env.chooseDesktopNet = [this] { return desktopNet; };
        controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
    }
    QString locationId(int index) const { return controller->catalogue()->locations().at(index)->id; }
    // The entry `id` of the menu as it is now (the menu is rebuilt as the state changes).
    static void choose(const ui::Tray &tray, const QString &id)
    {
        // Looked up anew for each choice, since a pointer kept from before a rebuild may no longer
        // be valid. On a null action the ASSERT leaves this helper only; the calling test goes on.
        QAction *action = tray.action(id);
        ASSERT_NE(action, nullptr) << id.toStdString();
        action->trigger();
    }
    // Lists the top level alone: a submenu such as "Location" appears as its title, and its
    // entries are reached by id through choose().
    static QStringList topTexts(const ui::Tray &tray)
    {
        QStringList texts;
        for (const QAction *action : tray.menu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return texts;
    }
};

} // namespace

TEST_F(TrayTest, TheMenuDrivesTheControllerAndFollowsIt)
{
    restore();
    ui::Tray tray(*controller, nullptr);
    EXPECT_EQ(topTexts(tray), (QStringList{"Not connected · Smart Location", "Connect", "---", "Location", "Proxy Mode",
                                           "---", "Open Velmora", "Quit"}));
    // The bare id "location" is Smart Location; a single location has its own id after
    // "location:".
    EXPECT_TRUE(tray.action(QStringLiteral("location"))->isChecked());
    EXPECT_EQ(tray.iconState(), PowerState::Off);

    choose(tray, QStringLiteral("mode:secure"));
    // The choice takes effect asynchronously, so the setting is awaited before the check marks are
    // read.
    ASSERT_TRUE(waitUntil([&] { return controller->tunnelSettings()->proxyMode() == ProxyMode::Secure; }));
    EXPECT_TRUE(tray.action(QStringLiteral("mode:secure"))->isChecked());
    EXPECT_FALSE(tray.action(QStringLiteral("mode:smart"))->isChecked());

    const QString second = locationId(1);
    choose(tray, QStringLiteral("location:") + second);
    ASSERT_TRUE(waitUntil([&] { return controller->catalogue()->selectedLocationId() == second; }));
    EXPECT_TRUE(tray.action(QStringLiteral("location:") + second)->isChecked());
    EXPECT_FALSE(tray.action(QStringLiteral("location"))->isChecked());
    const QString secondName = controller->catalogue()->locations().at(1)->name;

    choose(tray, QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Connected; })) << int(controller->connection()->status()) << controller->connection()->statusMessage().toStdString() << runner->lastError().toStdString();
    EXPECT_EQ(topTexts(tray).mid(0, 2), (QStringList{QStringLiteral("Connected · ") + secondName, "Disconnect"}));
    EXPECT_EQ(tray.iconState(), PowerState::On);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Velmora · Connected · ") + secondName);

    // Another location while connected: the tunnel moves to it, as the picker does.
    const QString first = locationId(0);
    // The status is already Connected when the other location is chosen, so waiting for the status
    // alone could succeed before the tunnel has moved. The count shows that a new connection was
    // made.
    int connects = 0;
    QObject counting;
    QObject::connect(controller->connection(), &Connection::established, &counting, [&] { ++connects; });
    choose(tray, QStringLiteral("location:") + first);
    ASSERT_TRUE(waitUntil([&] { return connects == 1 && controller->connection()->status() == VpnStatus::Connected; })) << connects << " " << int(controller->connection()->status()) << controller->connection()->statusMessage().toStdString() << " / " << runner->lastError().toStdString() << " sel=" << controller->catalogue()->selectedLocationId().value_or("none").toStdString();
    EXPECT_EQ(controller->catalogue()->selectedLocationId(), first);
    QFile config(runner->configPath());
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    // The quotes are part of the search, so it matches the complete JSON string and not a longer
    // tag that contains it.
    EXPECT_TRUE(config.readAll().contains("\"tokyo-hy2\""));

    choose(tray, QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Disconnected; }));
    EXPECT_EQ(tray.iconState(), PowerState::Off);
    EXPECT_FALSE(velmora::ui::activateTrayEntry(*controller, QStringLiteral("unknown")));
}

namespace {
// Runs the command line tool and returns its trimmed output. A "set" prints nothing and gives an
// empty string, and so does a failure, as the error output is not read. A string value comes back
// in its own quotes, as 'manual' does.
QString gsettings(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
} // namespace

TEST_F(TrayTest, QuitDisconnectsFirstAndPutsTheDesktopProxyBack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        GTEST_SKIP() << "no gsettings";
    const QByteArray backend = qgetenv("GSETTINGS_BACKEND");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // The keyfile backend stores settings in a file under XDG_CONFIG_HOME, here the test's folder.
    // Each gsettings call is a separate process, so the values must be on disk to be seen by the
    // next one and by the controller's reset.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    const auto restoreEnvironment = qScopeGuard([&] {
        qputenv("GSETTINGS_BACKEND", backend);
        config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
    });
    resetSystemProxy = [] { return platform::resetSystemProxy(); };
    desktopNet = DesktopNet::SystemProxy;
    restore();
    ui::Tray tray(*controller, nullptr);
    choose(tray, QStringLiteral("toggle"));
    ASSERT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Connected; }));
    // What sing-box's local proxy does to the desktop while it runs.
    gsettings({"set", "org.gnome.system.proxy.http", "host", "127.0.0.1"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "20780"});
    gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    // The mode is 'none' by default, so without this check the last expectation could pass
    // although nothing had ever been changed.
    ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));

    QSignalSpy quit(&tray, &ui::Tray::quitRequested);
    choose(tray, QStringLiteral("quit"));
    choose(tray, QStringLiteral("quit")); // a second click while quitting adds nothing
    // wait() counts only signals sent after it begins. Quitting has to finish in the event loop,
    // after both choose() calls have returned, for this to hold.
    ASSERT_TRUE(quit.wait(10000));
    EXPECT_EQ(quit.size(), 1);
    EXPECT_EQ(controller->connection()->status(), VpnStatus::Disconnected);
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'none'"));
}

TEST_F(TrayTest, NotificationsReachTheDesktopsNotificationService)
{
    NotificationService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus";
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    // Fails if another program on the bus owns the name, hence the private session bus. The object
    // is registered first, so a caller that finds the name also finds the object.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    // Declared after the service, so it runs before the service is destroyed, also when an ASSERT
    // ends the test early.
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    });

    notifier = platform::createNotifier();
    restore();
    // Connect on start, told when it worked.
    runTask(controller->desktop()->setConnectOnStart(true));
    EXPECT_TRUE(runTask(controller->connectOnStartIfAsked()));
    ASSERT_TRUE(waitUntil([&] { return service.received.size() == 1; }));
    EXPECT_EQ(service.received.last(), QStringLiteral("Velmora | Velmora connected | Connected with Smart Location"));
    // Not again once connected.
    EXPECT_FALSE(runTask(controller->connectOnStartIfAsked()));

    // A tunnel that ends on its own; its protocol test (two seconds after connecting) found
    // no protocol that works, since the stand-in carries nothing.
    runTask(controller->connection()->disconnect());
    qputenv("FAKE_SINGBOX", "dies-later");
    runTask(controller->connection()->toggleConnection());
    // Searches the whole list, because the two messages may arrive in either order and with others
    // between them.
    const auto told = [&](const QString &prefix) {
        return std::find_if(service.received.cbegin(), service.received.cend(),
                            [&](const QString &line) { return line.startsWith(prefix); }) != service.received.cend();
    };
    EXPECT_TRUE(waitUntil([&] { return told(QStringLiteral("Velmora | Velmora disconnected | Tunnel stopped: ")); }, 10000))
        << service.received.join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return told(QStringLiteral("Velmora | Protocol blocked | Tunnel is up but no protocol")); }, 10000))
        << service.received.join(u'\n').toStdString();
    runTask(controller->connection()->disconnect());
    // Counted after the disconnect, as the baseline for the three failing starts that follow.
    const qsizetype before = service.received.size();

    // While the window is in front, or with notifications off, nothing is sent.
    controller->desktop()->setWindowActive(true);
    // Each silent case tests one condition by itself: first the window is active with
    // notifications on, then it is inactive with notifications off. The third start has neither,
    // so it alone may add a line.
    qputenv("FAKE_SINGBOX", "fatal");
    EXPECT_TRUE(runTask(controller->connectOnStartIfAsked()));
    runTask(controller->connection()->disconnect()); // as the next start finds it
    controller->desktop()->setWindowActive(false);
    runTask(controller->desktop()->setNotifications(false));
    EXPECT_TRUE(runTask(controller->connectOnStartIfAsked()));
    runTask(controller->connection()->disconnect());
    runTask(controller->desktop()->setNotifications(true));
    // A failed connect at start is told with the reason.
    EXPECT_TRUE(runTask(controller->connectOnStartIfAsked()));
    ASSERT_TRUE(waitUntil([&] { return service.received.size() > before; }));
    QTest::qWait(200); // anything sent meanwhile has arrived
    // An exact count also catches a message from the two silent starts that arrived late: with 3
    // lines before, there must now be 4, not 5.
    ASSERT_EQ(service.received.size(), before + 1) << service.received.join(u'\n').toStdString();
    EXPECT_TRUE(service.received.last().startsWith(QStringLiteral("Velmora | Velmora could not connect | ")))
        << service.received.last().toStdString();
    EXPECT_TRUE(service.received.last().contains(QStringLiteral("address already in use")))
        << service.received.last().toStdString();
}

int main(int argc, char **argv)
{
    // Set before anything asks for a standard path, so that the tests use Qt's separate test
    // folders and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "tray_test.moc"
