/*
 * Drives the home page of a running view and checks what a user would see: texts, colours,
 * visibility, button states and positions. A test first calls start() with settings as JSON, then
 * either pushes a made-up StatePreview into the controller with show() or acts through clicks,
 * keys and controller calls. Results are read back from items looked up by name. Changes that
 * finish later are polled with waitUntil, so a test goes on as soon as its condition holds.
 */
#include "controller/statepreview.h"
#include "viewfixture.h"

#include <QColor>
#include <algorithm>
#include <QAccessible>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// These are compared with item colours by exact equality, so a change of one step in a channel of
// the page's palette fails the tests that use them.
const QColor kAccent(0xFF, 0xD4, 0x00);
const QColor kSuccess(0x3D, 0xDC, 0x84);
const QColor kFailure(0xFF, 0x52, 0x52);
const QColor kSecondary(0x9A, 0x9A, 0x9A);

// Adds a fixed clock and two helpers to the view fixture. The controller, the view and the item
// lookup come from the base class.
class HomeTest : public velmora::test::ViewFixture {
protected:
    // Elapsed times are computed back from this constant, which keeps the expected clock texts
    // exact however long a test runs.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

    void SetUp() override
    {
        ViewFixture::SetUp();
        // The hook has to be in place before start() is called. The inner lambda reads the member
        // through this, so the clock it installs is valid only while the fixture lives.
        configure = [this](AppEnvironment &env) { env.now = [this] { return now; }; };
    }
    QColor colour(const char *name) const
    {
        QQuickItem *i = item(name);
        // A missing item gives an invalid QColor, which equals none of the expected colours, so
        // the comparison fails instead of dereferencing null.
        return i ? i->property("color").value<QColor>() : QColor();
    }
    // Needs a controller, so start() comes first. Pending events are processed before returning,
    // so that a test can read the items directly afterwards.
    void show(StatePreview state)
    {
        state.applyTo(*controller);
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(HomeTest, EachStatusHasItsTitleButtonAndHelp)
{
    start(R"({"onboarded":true})");
    // One row per status. Only Error offers help, and only Connected colours the title. Connecting
    // and Reconnecting differ in the button's name: the first is cancelled, the second
    // disconnected.
    const struct {
        VpnStatus status;
        const char *title;
        QColor titleColour;
        PowerState power;
        const char *buttonName;
        bool help;
    } cases[] = {
        {VpnStatus::Disconnected, "Tap to connect", Qt::white, PowerState::Off, "Connect", false},
        {VpnStatus::Connecting, "Connecting…", Qt::white, PowerState::Connecting, "Cancel", false},
        {VpnStatus::Connected, "Connected", kAccent, PowerState::On, "Disconnect", false},
        {VpnStatus::Error, "Connection failed", Qt::white, PowerState::Error, "Connect", true},
        // The tunnel stopped carrying traffic: drawn as connecting, and the button stops it.
        {VpnStatus::Reconnecting, "Reconnecting…", Qt::white, PowerState::Reconnecting, "Disconnect", false},
    };
    for (const auto &c : cases) {
        StatePreview state;
        state.status = c.status;
        // 3725 s is 1 h (3600) + 2 min (120) + 5 s, hence the 01:02:05 expected below. The other
        // statuses leave the start time unset and show the selected location in that line.
        if (c.status == VpnStatus::Connected)
            state.connectedSince = now.addSecs(-3725);
        show(state);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(text("statusTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(colour("statusTitle"), c.titleColour);
        QQuickItem *button = item("connectButton");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->property("powerState").value<PowerState>(), c.power);
        // Asks for what a screen reader would get: the role stays a button while the name changes
        // with the action that a press would take.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(c.buttonName));
        EXPECT_EQ(onScreen("needHelp"), c.help);
        EXPECT_EQ(text("statusSubLine"),
                  c.status == VpnStatus::Connected ? QStringLiteral("01:02:05") : QStringLiteral("⚡ Smart Location"));
    }

    // While it reconnects, the words say why, in the warning tone.
    StatePreview reconnecting;
    reconnecting.status = VpnStatus::Reconnecting;
    reconnecting.statusMessage = QStringLiteral("The tunnel stopped carrying traffic. Reconnecting in 4 seconds.");
    reconnecting.statusMessageTone = Tone::Warning;
    show(reconnecting);
    // The page may put no-break spaces into the message, so they are turned back into plain ones
    // before the texts are compared.
    EXPECT_EQ(text("statusMessage").replace(QChar(0x00A0), u' '), reconnecting.statusMessage) << "(kept from ending on one word)";
    EXPECT_EQ(colour("statusMessage"), QColor(QStringLiteral("#FFAB40")));
    EXPECT_FALSE(onScreen("useWorkingProtocol"));
    // A fixed protocol that stopped while another works: one tap makes that the choice.
    reconnecting.workingProtocol = QStringLiteral("trojan");
    show(reconnecting);
    ASSERT_TRUE(onScreen("useWorkingProtocol"));
    EXPECT_EQ(item("useWorkingProtocol")->property("label").toString(), QStringLiteral("Switch to Trojan"));
    click("useWorkingProtocol");
    const LocationList candidates = controller->catalogue()->candidateLocations();
    // all_of is true for an empty range, so without this check the wait below could pass with
    // nothing switched.
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(candidates.cbegin(), candidates.cend(), [&](const LocationPtr &location) {
            return controller->catalogue()->protocolChoice().value(location->id) == u"trojan";
        });
    }));

    // Its press action is a tap: here a connect, which fails without a tunnel program.
    show(StatePreview{});
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item("connectButton"));
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Error; }));
}

TEST_F(HomeTest, TheElapsedTimeAdvancesWithEachNotification)
{
    start(R"({"onboarded":true})");
    StatePreview state;
    state.status = VpnStatus::Connected;
    // 100 × 3600 + 59 s must read 100:00:59: the hours neither wrap at 24 nor stop at two digits.
    // One second more carries into the minutes, giving 100:01:00. As the clock stands still, the
    // start time is moved back instead.
    state.connectedSince = now.addSecs(-(100 * 3600 + 59));
    show(state);
    EXPECT_EQ(text("statusSubLine"), QStringLiteral("100:00:59"));
    state.connectedSince = now.addSecs(-(100 * 3600 + 60));
    show(state);
    EXPECT_EQ(text("statusSubLine"), QStringLiteral("100:01:00"));
}

TEST_F(HomeTest, MessagesAndProbeResultsTakeTheColourOfTheirBeginning)
{
    start(R"({"onboarded":true})");
    EXPECT_FALSE(onScreen("statusMessage"));
    EXPECT_FALSE(onScreen("probeCard"));

    StatePreview state;
    state.status = VpnStatus::Connected;
    state.connectedSince = now;
    // Text and tone both come from the verdict, so this also checks that this verdict counts as a
    // success.
    state.statusMessage = probeVerdictText(ProbeVerdict::Hysteria2OverBlocked);
    state.statusMessageTone = probeVerdictTone(ProbeVerdict::Hysteria2OverBlocked);
    // A failure whose text holds "OK" is still a failure.
    state.probeResults = {{QStringLiteral("hk1-hy2"), QStringLiteral("hysteria2"), ProbeResult::ok(143)},
                          {QStringLiteral("hk1-vless"), QStringLiteral("vless"), ProbeResult::http(403)},
                          {QStringLiteral("hk1-trojan"), QStringLiteral("trojan"), ProbeResult::failed(ProbeResult::Reason::Other, QStringLiteral("OK then reset"))},
                          {QStringLiteral("jp1-hy2"), QStringLiteral("hysteria2"), ProbeResult::testing()}};
    state.probing = true;
    show(state);
    EXPECT_EQ(colour("statusMessage"), kSuccess);
    ASSERT_TRUE(onScreen("probeCard"));
    EXPECT_EQ(colour("probe:hk1-hy2"), kSuccess);
    EXPECT_EQ(colour("probe:hk1-vless"), kFailure);
    EXPECT_EQ(colour("probe:hk1-trojan"), kFailure);
    EXPECT_EQ(colour("probe:jp1-hy2"), kSecondary);
    EXPECT_FALSE(item("retest")->isEnabled()) << "no second test while one runs";

    // The same state is used again, so the probe results stay in place; only the end of probing
    // enables the retest button.
    state.status = VpnStatus::Error;
    state.statusMessage = QStringLiteral("Tunnel stopped: unknown reason (see Logs)");
    state.statusMessageTone = Tone::Failure;
    state.probing = false;
    show(state);
    EXPECT_EQ(colour("statusMessage"), kFailure);
    EXPECT_TRUE(item("retest")->isEnabled());
}

TEST_F(HomeTest, ServerCardFollowsTheSelectionAndItsProtocol)
{
    start(R"({"onboarded":true})");
    EXPECT_EQ(text("serverTitle"), QStringLiteral("⚡ Smart Location"));
    EXPECT_EQ(text("serverBadge"), QStringLiteral("⚡"));
    EXPECT_EQ(text("serverSubLine"), QStringLiteral("Protocol: per location · tap to change"));

    // Starts again with a stored selection, whose id is that of the Japanese location. Title,
    // badge and globe must all follow it.
    start(R"({"onboarded":true,"selected":"127.0.0.22"})");
    EXPECT_EQ(text("statusSubLine"), QStringLiteral("🇯🇵 Japan"));
    EXPECT_EQ(text("serverTitle"), QStringLiteral("🇯🇵 Japan"));
    EXPECT_EQ(text("serverBadge"), QStringLiteral("🇯🇵"));
    EXPECT_EQ(text("serverSubLine"), QStringLiteral("Protocol: Auto · Hy2 · tap to change"));
    EXPECT_EQ(item("homeGlobe")->property("country").toString(), QStringLiteral("JP"));

    runTask(controller->catalogue()->setProtocolChoice(QStringLiteral("127.0.0.22"), QStringLiteral("trojan")));
    EXPECT_EQ(text("serverSubLine"), QStringLiteral("Protocol: Trojan · tap to change"));
    // An empty selection means the automatic choice, so the globe has to leave Japan.
    runTask(controller->catalogue()->select(std::nullopt));
    EXPECT_EQ(item("homeGlobe")->property("country").toString(), QStringLiteral("HK")) << "automatic choice shows Hong Kong";
}

TEST_F(HomeTest, WithoutServersTheCardAsksForAnImportAndStillOpensThePicker)
{
    // Replaces the hook from SetUp, so the fixed clock is not installed here; nothing in this test
    // depends on the time. Reading /dev/null gives an empty servers file.
    configure = [](AppEnvironment &env) { env.serversFile = QStringLiteral("/dev/null"); };
    start(R"({"onboarded":true})");
    EXPECT_EQ(text("serverSubLine"), QStringLiteral("No servers yet — tap import"));
    click("serverCard");
    EXPECT_TRUE(waitUntil([&] { return onScreen("picker"); }));
}

TEST_F(HomeTest, SignedOutShowsTheWayToAnAccountAndProxyModeCardFollowsTheMode)
{
    start(R"({"onboarded":true,"proxyMode":"secure"})");
    EXPECT_TRUE(onScreen("createAccount"));
    EXPECT_TRUE(onScreen("signInLink"));
    EXPECT_EQ(item("accountButton")->property("iconName").toString(), QStringLiteral("login"));
    EXPECT_EQ(text("proxyModeTitle"), QStringLiteral("Proxy mode · Secure Mode"));
    EXPECT_EQ(text("proxyModeSubLine"), QStringLiteral("All traffic encrypted by Velmora"));
    runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Smart));
    EXPECT_EQ(text("proxyModeTitle"), QStringLiteral("Proxy mode · Smart Routing"));
    EXPECT_EQ(text("proxyModeSubLine"), QStringLiteral("China apps direct · everything else via VPN"));
}

TEST_F(HomeTest, TheConnectButtonRunsTheToggleFromMouseAndKeyboard)
{
    // No tunnel here: a connect ends at once with the permission failure, which is enough to
    // see that the button reached the controller.
    start(R"({"onboarded":true})");
    QQuickItem *button = item("connectButton");
    ASSERT_TRUE(button);
    click("connectButton");
    ASSERT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Error; }));
    EXPECT_TRUE(onScreen("needHelp"));

    click("needHelp");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpSheetTitle"); }));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Waits until the title no longer exists as an item, not merely until it is hidden.
    ASSERT_TRUE(waitUntil([&] { return !item("helpSheetTitle"); }));

    // Clears the Error left by the mouse click. Otherwise the last wait would hold at once, even
    // if the key did nothing.
    show(StatePreview{});
    // Key events go to the item with active focus, so the button must hold it before Space is
    // sent.
    button->forceActiveFocus();
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Error; }));
}

TEST_F(HomeTest, TheSelfDrawnControlsBlendIntoThePage)
{
    // They paint the page colour behind themselves (so nothing beneath is redrawn each
    // frame); no square may show around them.
    start(R"({"onboarded":true})");
    // Scene coordinates are used below as pixel positions in this image, which matches at a device
    // pixel ratio of 1.
    const QImage frame = view->grabWindow();
    for (const char *name : {"connectButton", "homeGlobe"}) {
        QQuickItem *control = item(name);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->property("backdrop").value<QColor>(), QColor(0x05, 0x05, 0x05)) << name;
        // One pixel inside the control's left edge against three pixels outside it, in the same
        // row: a backdrop of another colour would differ here.
        const QPointF corner = control->mapToScene(QPointF(1, 1));
        const QPointF outside = control->mapToScene(QPointF(-3, 1));
        EXPECT_EQ(frame.pixelColor(corner.toPoint()), frame.pixelColor(outside.toPoint())) << name;
    }
}

// The window opens at 440 × 800: the button, the state and the choices fit in it when
// nothing else is said; with a message and a protocol test, one turn of the wheel reaches
// the server card.
TEST_F(HomeTest, TheWindowsOwnSizeShowsTheChoicesWithoutScrolling)
{
    start(R"({"onboarded":true,"selected":"127.0.0.21"})");
    ASSERT_EQ(view->size(), QSize(440, 800));
    // The item must exist. Its rectangle is mapped to the scene, so scrolling counts, and a card
    // cut off by even part of its height is not fully shown.
    const auto fullyShown = [this](const char *name) {
        QQuickItem *i = item(name);
        const QRectF place = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        return i->isVisible() && QRectF(QPointF(0, 0), view->size()).contains(place);
    };
    QQuickItem *scroll = item("homeScroll");
    for (const char *name : {"createAccount", "connectButton", "statusTitle", "statusSubLine", "serverCard", "proxyModeCard"})
        EXPECT_TRUE(fullyShown(name)) << name;
    EXPECT_EQ(scroll->property("contentY").toDouble(), 0.0);

    StatePreview state;
    state.status = VpnStatus::Error;
    state.statusMessage = QStringLiteral("Tunnel stopped: unknown reason (see Logs)");
    state.probeResults = {{QStringLiteral("Tokyo-hy2"), QStringLiteral("hysteria2"), ProbeResult::ok(143)},
                          {QStringLiteral("Tokyo-vless"), QStringLiteral("vless"), ProbeResult::http(403)},
                          {QStringLiteral("Tokyo-trojan"), QStringLiteral("trojan"), ProbeResult::failed(ProbeResult::Reason::TimedOut)}};
    show(state);
    // Layouts are settled in the polish step, so positions read before it could still be those
    // without the message and the results.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    EXPECT_FALSE(fullyShown("serverCard"));
    const QPointF at = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
    // An angle delta of −120 is one notch of a common wheel (15° in eighths of a degree), turned
    // towards the user, which scrolls down. It is sent at the middle of the scroll area.
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    EXPECT_TRUE(waitUntil([&] { return fullyShown("serverCard"); })) << scroll->property("contentY").toDouble();
}
