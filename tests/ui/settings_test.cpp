/*
 * Checks the settings screen, its help sheets and the proxy mode screen by comparing up to three
 * places that must agree: the text drawn, the controller's state and the settings file on disk.
 * Tests start the app on literal JSON, click their way to a screen and then change settings
 * through the switches or straight through the controller. Where the screen or the file may follow
 * later, they poll. The second fixture extends the first to reuse its file reading, but enters
 * from the home screen's card.
 */
#include "controller/statepreview.h"
#include "viewfixture.h"

#include "desktop/desktop.h"
#include "tunnelsettings/tunnelsettings.h"
#include "ui/help.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// openSettings comes first in most tests, since the row helpers read items of the running app. It
// may be called again within a test to start over on other settings.
class SettingsTest : public velmora::test::ViewFixture {
protected:
    void openSettings(const QByteArray &prefs)
    {
        start(prefs);
        click("settingsButton");
        ASSERT_TRUE(waitUntil([&] { return onScreen("settingsScreen"); }));
    }
    // A row's value text is named after the row, so "splitRow" reads "splitRowValue". The
    // temporary array lives until text() returns, which keeps the pointer valid during the call.
    QString value(const char *row) const { return text((QByteArray(row) + "Value").constData()); }
    QString accessibleName(const char *name) const
    {
        // Reads the name a screen reader would be given, which need not appear as text on screen.
        // An item without an accessible interface gives an empty string.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item(name));
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // Opens the file anew on each call, so a polling test sees the latest write. A file that
    // cannot be read or parsed gives an empty object, and value() then falls back to the default
    // its caller passes.
    QJsonObject stored() const
    {
        QFile file(prefsPath);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // The paragraphs of the help sheet on screen.
    QStringList paragraphs() const
    {
        QStringList shown;
        // The paragraphs are numbered from 0 without gaps, so the first missing item ends the
        // loop: with 0, 1 and 2 present, looking up 3 gives null and three texts are returned.
        for (int i = 0; QQuickItem *p = item(QStringLiteral("helpParagraph:%1").arg(i)); ++i)
            shown << p->property("text").toString();
        return shown;
    }
};

TEST_F(SettingsTest, RowValuesFollowTheStoredSettings)
{
    // The first case shows the defaults. Three apps with no splitMode read "3 apps bypass", so
    // bypass is the default mode, while "only" with one app reads "1 app only". The rules are a
    // JSON string within the JSON, hence the escaped quotes.
    const struct {
        const char *prefs;
        const char *proxyMode, *rules, *split;
    } cases[] = {
        {R"({"onboarded":true})", "Smart Routing", "0 rules", "Off"},
        // An empty selection reads Off whatever the mode.
        {R"({"onboarded":true,"splitMode":"only","splitApps":[]})", "Smart Routing", "0 rules", "Off"},
        {R"({"onboarded":true,"proxyMode":"secure","splitMode":"only","splitApps":["org.example.Mail"]})",
         "Secure Mode", "0 rules", "1 app only"},
        {R"({"onboarded":true,"splitApps":["a","b","c"]})", "Smart Routing", "0 rules", "3 apps bypass"},
        // A rule marked deleted is not counted.
        {R"({"onboarded":true,"rules":"[{\"id\":\"1\",\"type\":\"domain_suffix\",\"value\":\"example.com\",\"action\":\"proxy\",\"enabled\":true,\"updated_at\":\"2026-01-01T00:00:00.000Z\"},{\"id\":\"2\",\"type\":\"domain_suffix\",\"value\":\"example.org\",\"action\":\"direct\",\"enabled\":true,\"deleted\":true,\"updated_at\":\"2026-01-01T00:00:00.000Z\"}]"})",
         "Smart Routing", "1 rules", "Off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefs);
        openSettings(c.prefs);
        EXPECT_EQ(value("proxyModeRow"), QString::fromUtf8(c.proxyMode));
        EXPECT_EQ(value("cloudRulesRow"), QString::fromUtf8(c.rules));
        EXPECT_EQ(value("splitRow"), QString::fromUtf8(c.split));
        // Signed out, without a device list.
        EXPECT_EQ(value("accountRow"), QStringLiteral("Sign in"));
        EXPECT_EQ(value("devicesSettingsRow"), QStringLiteral("2 devices"));
        EXPECT_EQ(value("liveChatRow"), QStringLiteral("Usually replies in minutes"));
        EXPECT_EQ(value("sendLogsRow"), QStringLiteral("Share with support"));
    }
}

TEST_F(SettingsTest, ValuesChangedElsewhereShowAtOnce)
{
    openSettings(R"({"onboarded":true})");
    // Changes the settings behind the open screen. The rows are read right after the tasks finish,
    // with no wait, so they must already be up to date by then.
    runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Secure));
    runTask(controller->tunnelSettings()->setSplitTunnelling(SplitMode::Only, {QStringLiteral("x")}));
    EXPECT_EQ(value("proxyModeRow"), QStringLiteral("Secure Mode"));
    EXPECT_EQ(value("splitRow"), QStringLiteral("1 app only"));
}

TEST_F(SettingsTest, TheDeviceCountShowsOnceTheListIsLoaded)
{
    // Without an account server the devices screen lists the two sample devices.
    openSettings(R"({"onboarded":true})");
    EXPECT_EQ(value("devicesSettingsRow"), QStringLiteral("2 devices"));
    click("devicesSettingsRow");
    ASSERT_TRUE(waitUntil([&] { return onScreen("devicesScreen"); }));
    // The row belongs to the settings screen, which still exists beneath the devices screen. Its
    // text turns from a plain number into a used and allowed pair once the list is there.
    EXPECT_EQ(value("devicesSettingsRow"), QStringLiteral("2 / 2"));
}

TEST_F(SettingsTest, TheIpv6SwitchStoresTheSetting)
{
    openSettings(R"({"onboarded":true})");
    EXPECT_FALSE(item("ipv6Switch")->property("checked").toBool());
    click("ipv6Switch");
    // Both the controller and the file must change before this passes. A missing key reads as
    // false here, so it cannot pass for a stored true.
    EXPECT_TRUE(waitUntil([&] { return controller->tunnelSettings()->ipv6() && stored().value(QStringLiteral("ipv6")).toBool(); }));
    click("ipv6Switch");
    // The default of true makes a missing key count as on, so the wait ends only when false has
    // really been written to the file.
    EXPECT_TRUE(waitUntil([&] { return !controller->tunnelSettings()->ipv6() && !stored().value(QStringLiteral("ipv6")).toBool(true); }));
}

TEST_F(SettingsTest, TheGeneralSwitchesStoreTheirSettings)
{
    bool registered = false;
    bool refuse = false;
    // Set before the app starts, so that it runs with this function in place of changing the real
    // login items. Both flags are captured by reference: setting refuse later changes the answer
    // the running app gets.
    configure = [&](AppEnvironment &env) {
        // Returning false with a text in error means the system refused; returning true means the
        // change was made, and registered keeps the value last accepted.
        env.setStartAtLogin = [&](bool enabled, QString *error) {
            if (refuse) {
                *error = QStringLiteral("Read-only file system");
                return false;
            }
            registered = enabled;
            return true;
        };
    };
    openSettings(R"({"onboarded":true})");
    // Without a tray, closing the window cannot keep Velmora there: no such row.
    EXPECT_FALSE(onScreen("keepInTrayRow"));
    // Reports a tray through the controller, so the test does not depend on the desktop it runs
    // on. The row must be there before the loop below clicks its switch.
    controller->desktop()->setTrayAvailable(true);
    ASSERT_TRUE(waitUntil([&] { return onScreen("keepInTrayRow"); }));

    // The initial values are the defaults, as the settings given at the start hold none of these
    // keys.
    const struct {
        const char *name;
        const char *key;
        bool initially;
    } switches[] = {
        {"startAtLoginSwitch", "startAtLogin", false},
        {"connectOnStartSwitch", "connectOnStart", false},
        {"keepInTraySwitch", "keepInTray", true},
        {"notificationsSwitch", "notifications", true},
    };
    for (const auto &s : switches) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(item(s.name)->property("checked").toBool(), s.initially);
        click(s.name);
        // A missing key falls back to the initial value, so the wait ends only once the opposite
        // is written. For keepInTray, which starts as true, an absent key reads true and keeps
        // waiting until false is stored.
        EXPECT_TRUE(waitUntil([&] { return stored().value(QLatin1String(s.key)).toBool(s.initially) == !s.initially; }));
        EXPECT_EQ(item(s.name)->property("checked").toBool(), !s.initially);
    }
    // The loop turned this switch from off to on, so the request must have reached the system
    // function with true.
    EXPECT_TRUE(registered);

    // A start at login the system refuses springs back and says why.
    refuse = true;
    click("startAtLoginSwitch");
    EXPECT_TRUE(waitUntil([&] {
        return item("toast")->property("text").toString() ==
               QStringLiteral("Could not change the start at login: Read-only file system");
    }));
    EXPECT_TRUE(item("startAtLoginSwitch")->property("checked").toBool());
    EXPECT_TRUE(controller->desktop()->startAtLogin());
    EXPECT_TRUE(stored().value(QStringLiteral("startAtLogin")).toBool());
}

TEST_F(SettingsTest, HelpButtonsNameTheirTopicAndOpenItsSheet)
{
    openSettings(R"({"onboarded":true})");
    EXPECT_EQ(accessibleName("help:devices"), QStringLiteral("Help: Device Management"));
    EXPECT_EQ(accessibleName("help:proxy_mode"), QStringLiteral("Help: Proxy Mode"));

    // The example flag matters in both directions: a topic without an example must not show the
    // box at all.
    const struct {
        const char *topic;
        const char *title;
        int paragraphs;
        bool example;
    } cases[] = {
        {"ipv6", "Allow IPv6", 2, false},
        {"split", "Split Tunneling", 3, true},
        {"proxy_mode", "Proxy Mode", 3, true},
        {"cloud_rules", "Cloud Rules", 3, true},
        {"devices", "Device Management", 3, false},
        {"start_at_login", "Start at Login", 2, false},
        {"connect_on_start", "Connect When Velmora Starts", 2, false},
        {"notifications", "Notifications", 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.topic);
        click(QStringLiteral("help:") + QString::fromUtf8(c.topic));
        ASSERT_TRUE(waitUntil([&] { return onScreen("helpTopicTitle"); }));
        EXPECT_EQ(text("helpTopicTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(paragraphs().size(), c.paragraphs);
        EXPECT_EQ(onScreen("helpExample"), c.example);
        click("helpGotIt");
        // The old sheet must be gone before the next topic is opened, or its title would satisfy
        // the next wait and the wrong sheet would be read.
        ASSERT_TRUE(waitUntil([&] { return !item("helpTopicTitle"); }));
    }
    click("help:split");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpTopicTitle"); }));
    EXPECT_EQ(text("helpExampleText"), QStringLiteral("Example: Bypass: Alipay, Meituan, your bank app"));
    click("helpGotIt");
    ASSERT_TRUE(waitUntil([&] { return !item("helpTopicTitle"); }));
    // The closing sentence of the routing topic, and its example of two domains.
    click("help:proxy_mode");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpTopicTitle"); }));
    // value(2) gives an empty string when there are fewer than three paragraphs, so the check
    // fails instead of reading past the end.
    EXPECT_TRUE(paragraphs().value(2).startsWith(QStringLiteral("Not sure? Keep Smart Routing on.")));
    // Just the wording around the two domains is fixed here, so the domains themselves can change
    // without breaking the test.
    EXPECT_TRUE(text("helpExampleText").startsWith(QStringLiteral("Example: Smart: ")));
    EXPECT_TRUE(text("helpExampleText").contains(QStringLiteral(" goes direct · ")));
    EXPECT_TRUE(text("helpExampleText").endsWith(QStringLiteral(" goes through the VPN")));
}

TEST_F(SettingsTest, AnUnknownTopicNamesItsKeyAndOpensNothing)
{
    start(R"({"onboarded":true})");
    // Help is created directly, with no sheet involved. For an unknown key the tooltip falls back
    // to the key itself, and the topic comes back empty.
    EXPECT_EQ(velmora::ui::Help().tooltip(QStringLiteral("nothing_here")), QStringLiteral("Help: nothing_here"));
    EXPECT_TRUE(velmora::ui::Help().topic(QStringLiteral("nothing_here")).isEmpty());
}

TEST_F(SettingsTest, TheHomeScreenOpensSettingsAndTheRowsOpenTheirScreens)
{
    // The rules screen is recognised by its search field, the others by the screen's own name. The
    // devices row has to stay last, because the check after the loop uses the screen it leaves
    // open.
    const struct {
        const char *row;
        const char *screen;
    } cases[] = {
        {"proxyModeRow", "proxyModeScreen"},
        {"cloudRulesRow", "rulesSearch"},
        {"accountRow", "accountScreen"},
        {"devicesSettingsRow", "devicesScreen"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // Starting over for each row brings the settings screen back to the front, so no step back
        // from the previous screen is needed.
        openSettings(R"({"onboarded":true})");
        click(c.row);
        EXPECT_TRUE(waitUntil([&] { return onScreen(c.screen); }));
    }
    // Device Management names its topic in the app bar.
    QQuickItem *help = find(item("devicesScreen"), QStringLiteral("help:devices"));
    EXPECT_TRUE(help && help->isVisible());
}

// Inherits stored() for the file checks. openProxyMode takes the place of openSettings and goes
// straight from the home screen to the mode cards.
class ProxyModeTest : public SettingsTest {
protected:
    void openProxyMode(const QByteArray &prefs)
    {
        start(prefs);
        click("proxyModeCard");
        ASSERT_TRUE(waitUntil([&] { return onScreen("proxyModeScreen"); }));
    }
};

TEST_F(ProxyModeTest, TheNoteSaysWhenAChangeApplies)
{
    openProxyMode(R"({"onboarded":true})");
    const struct {
        VpnStatus status;
        const char *note;
    } cases[] = {
        {VpnStatus::Disconnected, "Applies the next time you connect."},
        {VpnStatus::Connecting, "Applies the next time you connect."},
        {VpnStatus::Connected, "Switching reconnects automatically."},
        {VpnStatus::Error, "Applies the next time you connect."},
    };
    for (const auto &c : cases) {
        // Puts a status on the controller without making a connection. The note is the same for
        // three of the four; Connected alone promises a reconnect, and Connecting still counts as
        // not connected.
        StatePreview{.status = c.status}.applyTo(*controller);
        EXPECT_EQ(text("proxyModeNote"), QString::fromUtf8(c.note)) << int(c.status);
    }
}

TEST_F(ProxyModeTest, TheCardsShowAndStoreTheMode)
{
    openProxyMode(R"({"onboarded":true,"rules":"[{\"id\":\"1\",\"type\":\"domain\",\"value\":\"example.com\",\"action\":\"block\",\"enabled\":true,\"updated_at\":\"2026-01-01T00:00:00.000Z\"}]"})");
    EXPECT_TRUE(item("smartCard")->property("selected").toBool());
    EXPECT_TRUE(onScreen("smartCardBadge"));
    EXPECT_FALSE(onScreen("secureCardBadge"));
    EXPECT_EQ(text("cloudRulesLine"), QStringLiteral("1 custom rules · override routing per site or app"));

    // The current mode changes nothing: not even the settings file is written.
    const QDateTime before = QFileInfo(prefsPath).lastModified();
    const QByteArray bytes = [&] { QFile f(prefsPath); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    click("smartCard");
    // Nothing is expected to happen, so there is no condition to wait for; one pass over the
    // events gives queued work a chance to run before the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->tunnelSettings()->proxyMode(), ProxyMode::Smart);
    EXPECT_EQ([&] { QFile f(prefsPath); f.open(QIODevice::ReadOnly); return f.readAll(); }(), bytes);
    EXPECT_EQ(QFileInfo(prefsPath).lastModified(), before);

    click("secureCard");
    ASSERT_TRUE(waitUntil([&] { return item("secureCard")->property("selected").toBool(); }));
    // The card and the file are waited for separately, as the card being selected does not prove
    // that the mode has been written.
    EXPECT_TRUE(waitUntil([&] { return stored().value(QStringLiteral("proxyMode")).toString() == QStringLiteral("secure"); }));
    EXPECT_FALSE(item("smartCard")->property("selected").toBool());

    click("cloudRulesCard");
    EXPECT_TRUE(waitUntil([&] { return onScreen("rulesSearch"); }));
}

TEST_F(ProxyModeTest, EveryScreenWithATopicHasItsHelpButton)
{
    openProxyMode(R"({"onboarded":true})");
    EXPECT_TRUE(onScreen("help:proxy_mode"));
    EXPECT_TRUE(onScreen("help:cloud_rules"));
    click("cloudRulesCard");
    ASSERT_TRUE(waitUntil([&] { return onScreen("rulesSearch"); }));
    // The proxy mode screen has a button of this name too, so a search over the whole window could
    // find that one. Searching within the rules screen proves that it has its own.
    QQuickItem *onRules = find(item("rules"), QStringLiteral("help:cloud_rules"));
    EXPECT_TRUE(onRules && onRules->isVisible());
    click("rulesAdd");
    ASSERT_TRUE(waitUntil([&] { return onScreen("ruleEditorTitle"); }));
    QQuickItem *title = item("ruleEditorTitle");
    // The editor lies over two screens with the same help button, so the search starts at the
    // parent of its title.
    QQuickItem *inEditor = find(title->parentItem(), QStringLiteral("help:cloud_rules"));
    EXPECT_TRUE(inEditor && inEditor->isVisible());
}

} // namespace
