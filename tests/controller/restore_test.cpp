/*
 * Restores an AppController from a preferences file in a temporary folder and the platform's
 * secret store, then checks the controller, the file and the store. A test first fills the file
 * through writePrefs or the store directly, then calls restored, which builds a controller on both
 * and waits for its restore to finish. File and store outlive that controller, so calling restored
 * again acts as a restart. Store entries can also outlive a test, so SetUp removes the secrets
 * before each one.
 */
#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "tunnelsettings/tunnelsettings.h"
#include "catalogue/catalogue.h"
#include "account/account.h"
#include "platform/platform.h"
#include "runtask.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;

namespace {

const QStringList kSecretKeys{QStringLiteral("token"), QStringLiteral("imported"), QStringLiteral("apiConfig")};

class RestoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in that order.
    // The Velmora folders do not exist until writePrefs makes them.
    QString prefsPath = dir.filePath(QStringLiteral("Velmora/Velmora/preferences.json"));
    std::shared_ptr<SecureStore> store = platform::createSecureStore();

    void SetUp() override
    {
        for (const QString &key : kSecretKeys) {
            // Caught per key, so one failed removal neither ends the loop nor fails a test that
            // runs without a usable keyring.
            try {
                runTask(store->remove(key));
            } catch (const std::exception &) {
            }
        }
    }

    void writePrefs(const QByteArray &json)
    {
        QDir().mkpath(QFileInfo(prefsPath).absolutePath());
        QFile f(prefsPath);
        // WriteOnly truncates, so a shorter text leaves nothing of the previous case behind. A
        // failed assertion returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    Json prefsJson() const
    {
        QFile f(prefsPath);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // With exceptions off, text that is not JSON gives a discarded value, which equals none of
        // the expected objects.
        return Json::parse(f.readAll().toStdString(), nullptr, false);
    }
    std::unique_ptr<AppController> restored()
    {
        AppEnvironment env;
        env.preferencesFile = prefsPath;
        env.assetsFolder = dir.path();
        env.secureStore = store;
        auto controller = std::make_unique<AppController>(std::move(env));
        runTask(controller->restore());
        return controller;
    }
};

} // namespace

TEST_F(RestoreTest, FirstStartHasTheDefaultsAndNotifiesOnce)
{
    AppEnvironment env;
    env.preferencesFile = prefsPath;
    env.secureStore = store;
    AppController controller(std::move(env));
    // Attached before the restore, which is why this test builds its own controller: restored()
    // returns after the signal has gone out.
    QSignalSpy notified(&controller, &AppController::changed);
    runTask(controller.restore());

    EXPECT_EQ(notified.count(), 1);
    EXPECT_TRUE(controller.isRestored());
    EXPECT_FALSE(controller.onboarded());
    EXPECT_EQ(controller.tunnelSettings()->proxyMode(), ProxyMode::Smart);
    EXPECT_EQ(controller.tunnelSettings()->splitMode(), SplitMode::Bypass);
    EXPECT_FALSE(controller.tunnelSettings()->ipv6());
    EXPECT_TRUE(controller.tunnelSettings()->splitApps().isEmpty());
    EXPECT_EQ(controller.connection()->status(), VpnStatus::Disconnected);
    EXPECT_EQ(controller.account()->deviceLimit(), 2);
    EXPECT_FALSE(controller.account()->isSignedIn());
    EXPECT_FALSE(controller.catalogue()->selectedLocationId().has_value());
    EXPECT_FALSE(QFile::exists(prefsPath)); // restoring writes nothing
}

// A bad value costs its own setting and the others are kept, but a file cut off midway loses
// everything: its onboarded is true, yet false is expected.
TEST_F(RestoreTest, StoredValuesAndTheirFallbacks)
{
    struct Case {
        const char *name;
        QByteArray file;
        bool onboarded;
        ProxyMode proxy;
        SplitMode split;
        bool ipv6;
        QStringList apps;
        // In the file this is a string holding JSON of its own. It is taken whole or not at all:
        // {"hk":"vless","jp":3} gives an empty map, so hk is dropped along with jp.
        QMap<QString, QString> proto;
        std::optional<QString> email;
    };
    const QMap<QString, QString> none;
    const Case cases[] = {
        {"all set", R"({"onboarded":true,"proxyMode":"secure","ipv6":true,"splitMode":"only",
                       "splitApps":["b","a","b"],"proto":"{\"hk\":\"vless\",\"jp\":\"tuic\"}","email":"me@example.org"})",
         true, ProxyMode::Secure, SplitMode::Only, true, {"a", "b"}, {{"hk", "vless"}, {"jp", "tuic"}}, QStringLiteral("me@example.org")},
        {"unknown names", R"({"proxyMode":"turbo","splitMode":""})", false, ProxyMode::Smart, SplitMode::Bypass, false, {}, none, {}},
        {"wrong types", R"({"onboarded":"yes","proxyMode":1,"ipv6":"true","splitMode":["only"],"splitApps":"a","email":false})",
         false, ProxyMode::Smart, SplitMode::Bypass, false, {}, none, {}},
        {"proto not JSON, rest kept", R"({"proto":"{hk:","ipv6":true})", false, ProxyMode::Smart, SplitMode::Bypass, true, {}, none, {}},
        {"proto with a non-string", R"({"proto":"{\"hk\":\"vless\",\"jp\":3}"})", false, ProxyMode::Smart, SplitMode::Bypass, false, {}, none, {}},
        {"proto an array", R"({"proto":"[\"vless\"]"})", false, ProxyMode::Smart, SplitMode::Bypass, false, {}, none, {}},
        {"truncated file", R"({"onboarded":true,"proxyMode":"sec)", false, ProxyMode::Smart, SplitMode::Bypass, false, {}, none, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writePrefs(c.file);
        auto controller = restored();
        EXPECT_EQ(controller->onboarded(), c.onboarded);
        EXPECT_EQ(controller->tunnelSettings()->proxyMode(), c.proxy);
        EXPECT_EQ(controller->tunnelSettings()->splitMode(), c.split);
        EXPECT_EQ(controller->tunnelSettings()->ipv6(), c.ipv6);
        EXPECT_EQ(controller->tunnelSettings()->splitApps(), QSet<QString>(c.apps.begin(), c.apps.end()));
        EXPECT_EQ(controller->catalogue()->protocolChoice(), c.proto);
        EXPECT_EQ(controller->account()->email(), c.email);
    }
}

TEST_F(RestoreTest, SelectedIdWithoutMatchingLocationStaysSet)
{
    writePrefs(R"({"selected":"gone.example.org"})");
    auto controller = restored();
    // The id and the pointer are separate answers: code that finds an id set still has to expect a
    // null location.
    EXPECT_EQ(controller->catalogue()->selectedLocationId(), QStringLiteral("gone.example.org"));
    EXPECT_EQ(controller->catalogue()->selectedLocation(), nullptr);
}

TEST_F(RestoreTest, SecretsLeftInAnOlderSettingsFileMoveToTheKeyring)
{
    writePrefs(R"({"onboarded":true,"token":"tok-123","imported":"hysteria2://pw@hk.example.org:443#hk1",
                   "apiConfig":"{\"servers\":[]}","email":"me@example.org"})");
    // The returned controller is destroyed at the end of this statement, so the checks read what
    // it left in store and file.
    restored();
    EXPECT_EQ(runTask(store->read("token")), QStringLiteral("tok-123"));
    EXPECT_EQ(runTask(store->read("imported")), QStringLiteral("hysteria2://pw@hk.example.org:443#hk1"));
    EXPECT_EQ(runTask(store->read("apiConfig")), QStringLiteral("{\"servers\":[]}"));
    EXPECT_EQ(prefsJson(), Json::parse(R"({"onboarded":true,"email":"me@example.org"})"));

    // A second start finds them in the keyring and the file stays clean.
    auto again = restored();
    EXPECT_TRUE(again->onboarded());
    EXPECT_EQ(prefsJson(), Json::parse(R"({"onboarded":true,"email":"me@example.org"})"));
}

TEST_F(RestoreTest, APlainCopyBesideAKeyringValueIsRemovedAndTheKeyringWins)
{
    // Moving the file's token without looking would replace newer by older here.
    runTask(store->write("token", "newer"));
    writePrefs(R"({"token":"older"})");
    restored();
    EXPECT_EQ(runTask(store->read("token")), QStringLiteral("newer"));
    EXPECT_FALSE(prefsJson().contains("token"));
}

TEST_F(RestoreTest, CompletingOnboardingIsStoredAndSurvivesARestart)
{
    auto controller = restored();
    // Attached after the restore, so the one signal counted comes from completeOnboarding.
    QSignalSpy notified(controller.get(), &AppController::changed);
    runTask(controller->completeOnboarding());
    EXPECT_TRUE(controller->onboarded());
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(prefsJson(), Json::parse(R"({"onboarded":true})"));
    // The first controller still exists here, so true must already be in the file once
    // completeOnboarding has finished.
    EXPECT_TRUE(restored()->onboarded());
}

// Run without any D-Bus session (see tests/CMakeLists.txt): secrets must never be lost or
// written anywhere else, and the start goes on.
TEST_F(RestoreTest, DISABLED_WithoutKeyringSecretsStayWhereTheyAre)
{
    // The DISABLED_ prefix keeps this test out of a normal run; it needs
    // --gtest_also_run_disabled_tests.
    const QByteArray file = R"({"onboarded":true,"token":"tok-123","imported":"trojan://pw@jp.example.org:443#jp1"})";
    writePrefs(file);
    auto controller = restored();
    EXPECT_TRUE(controller->onboarded());
    EXPECT_EQ(prefsJson(), Json::parse(file.toStdString()));
    QDir folder(QFileInfo(prefsPath).absolutePath());
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{"preferences.json"});
}
