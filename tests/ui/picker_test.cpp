/*
 * Works the location picker as a user does, by mouse and keyboard, and compares what it shows with
 * the catalogue, the connection and the preferences. Each test enters through openPicker(), which
 * starts the application with the given preferences and clicks the server card on the home screen.
 * Cards, chips and latency labels are found by item names that end in or contain the location's
 * host, such as location:127.0.0.22. Choosing a card runs in two steps: headline and globe change
 * at once, and only after a short wait is the choice stored and the picker closed. Several tests
 * depend on that gap, leaving or choosing again before it ends.
 */
#include "controller/statepreview.h"
#include "viewfixture.h"

#include "core/settingkeys.h"
#include "fullqueue.h"

#include <QAccessible>
#include <QFile>
#include <QTcpServer>
#include <QUdpSocket>

using namespace velmora;
using velmora::test::FullQueue;
using velmora::test::waitUntil;

namespace {

class PickerTest : public velmora::test::ViewFixture {
protected:
    void openPicker(const QByteArray &prefs = R"({"onboarded":true})")
    {
        start(prefs);
        click("serverCard");
        // The stack is busy while its transition runs; waiting for the end means that later clicks
        // meet cards which have stopped moving.
        ASSERT_TRUE(waitUntil([&] { return onScreen("picker") && !item("stack")->property("busy").toBool(); }));
    }
    QObject *globe() const { return item("pickerGlobe"); }
    // Reads the label's text whether or not it can be seen; latencyShown() tells whether it is on
    // screen or a spinner has its place.
    QString latency(const char *id) const { return text(QStringLiteral("latency:%1").arg(QLatin1String(id)).toUtf8().constData()); }
    bool latencyShown(const char *id) const { return onScreen(QStringLiteral("latency:%1").arg(QLatin1String(id))); }
    // Rows of the open protocol sheet: key → whether it carries the check mark.
    QMap<QString, bool> sheetRows() const
    {
        QMap<QString, bool> rows;
        // A row that is missing or hidden gets no entry, so the map's keys are exactly the
        // protocols on offer and comparing maps checks both the rows and their marks. The map
        // sorts by key, so the order of the rows on screen is not checked.
        for (const char *key : {"auto", "vless", "hysteria2", "trojan"})
            if (QQuickItem *row = item(QStringLiteral("protocol:%1").arg(QLatin1String(key))); row && row->isVisible())
                rows.insert(QLatin1String(key), find(row, QStringLiteral("current"))->isVisible());
        return rows;
    }
};

} // namespace

TEST_F(PickerTest, FirstOpeningShowsSmartLocationAndSpinnersUntilMeasured)
{
    // Hong Kong's Hysteria2 port stays silent at first, so its measurement is still under way
    // when the screen shows (a closed loopback port answers at once).
    auto silent = std::make_unique<QUdpSocket>();
    // Binding is enough: the socket takes the datagrams and nothing ever answers them. It has to
    // be bound before the picker opens, since an unbound port would be refused at once and the
    // spinner could be missed.
    ASSERT_TRUE(silent->bind(QHostAddress(QStringLiteral("127.0.0.21")), 9));
    openPicker();
    EXPECT_TRUE(item("smartCard")->property("selected").toBool());
    EXPECT_FALSE(globe()->property("hasTarget").toBool()) << "the globe turns without a marker";
    EXPECT_EQ(text("headline"), QStringLiteral("Smart Location · fastest route"));
    EXPECT_FALSE(latencyShown("127.0.0.21")) << "a spinner until the measurement reports";
    // Closing the socket frees the port, so a further datagram meets port unreachable and the
    // measurement can end as refused.
    silent.reset();

    // Nothing listens on these loopback ports: every measurement fails, Hysteria2's UDP port
    // with ICMP port unreachable.
    ASSERT_TRUE(waitUntil([&] { return latency("127.0.0.21") == QStringLiteral("refused"); }));
    EXPECT_TRUE(latencyShown("127.0.0.21"));

    // A later opening keeps the old values until new ones arrive.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    click("serverCard");
    ASSERT_TRUE(waitUntil([&] { return onScreen("picker"); }));
    EXPECT_EQ(latency("127.0.0.21"), QStringLiteral("refused"));
}

// A refresh leaves each card's last value on show until that location's own measurement
// ends, and shows each result as it arrives.
TEST_F(PickerTest, ARefreshShowsEachPreviousLatencyUntilItsOwnResultArrives)
{
    QTcpServer slowServer; // answers at first, later its connections wait until released
    ASSERT_TRUE(slowServer.listen(QHostAddress(QStringLiteral("127.0.0.31"))));
    // No port was given to listen(), so the system picked a free one; it is kept because the same
    // number is needed in the link and again for the second listener.
    const quint16 slowPort = slowServer.serverPort();
    QTcpServer fastServer; // nothing listens at first, later it answers at once
    ASSERT_TRUE(fastServer.listen(QHostAddress(QStringLiteral("127.0.0.32"))));
    const quint16 fastPort = fastServer.serverPort();
    // Keeps the port number but stops listening, so the first measurement of this host is refused.
    fastServer.close();
    QFile servers(serversFile);
    // Replaces the fixture's server list, and must be written before openPicker() starts the
    // application.
    ASSERT_TRUE(servers.open(QIODevice::WriteOnly | QIODevice::Truncate));
    servers.write(QStringLiteral("vless://u@127.0.0.31:%1#hk1-vless\nvless://u@127.0.0.32:%2#jp1-vless\n").arg(slowPort).arg(fastPort).toUtf8());
    servers.close();
    openPicker();
    // The first round leaves a time on one card and a failure on the other, so the refresh has an
    // old value to keep and one to replace.
    ASSERT_TRUE(waitUntil([&] { return latency("127.0.0.31").endsWith(u" ms") && latency("127.0.0.32") == u"refused"; }));
    const QString previous = latency("127.0.0.31");

    // Closed first, because the next listener takes the same address and port: the link in the
    // server list must still lead to it.
    slowServer.close();
    FullQueue slow(QHostAddress(QStringLiteral("127.0.0.31")), slowPort);
    ASSERT_TRUE(fastServer.listen(QHostAddress(QStringLiteral("127.0.0.32")), fastPort));
    click("refreshLatency");
    // The slow host is not released until further down, so this can only pass if results are shown
    // one by one and not when the whole round is over.
    EXPECT_TRUE(waitUntil([&] { return latency("127.0.0.32").endsWith(u" ms"); }, 3000))
        << "the quick result shows without waiting for the slow one";
    EXPECT_EQ(latency("127.0.0.31"), previous) << "still measuring: the previous value stays";
    slow.release();
    // The changed text is the sign that the slow result has come in; the next line then tells a
    // time from a failure such as refused.
    EXPECT_TRUE(waitUntil([&] { return latency("127.0.0.31") != previous; }, 8000));
    EXPECT_TRUE(latency("127.0.0.31").endsWith(u" ms")) << latency("127.0.0.31").toStdString();
}

TEST_F(PickerTest, BackBeforeTheGlobeArrivesKeepsTheOldChoice)
{
    openPicker();
    click("location:127.0.0.22");
    EXPECT_EQ(text("headline"), QStringLiteral("🇯🇵 Japan"));
    EXPECT_EQ(globe()->property("country").toString(), QStringLiteral("JP"));
    EXPECT_TRUE(item("smartCard")->property("selected").toBool()) << "the selection waits for the globe";
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    QTest::qWait(400); // well past the wait of a choice
    // No value means Smart Location. It is checked after the pause because a choice still pending
    // when the picker closed would be stored only then.
    EXPECT_FALSE(controller->catalogue()->selectedLocationId());
    EXPECT_EQ(text("serverTitle"), QStringLiteral("⚡ Smart Location"));
}

TEST_F(PickerTest, AChoiceIsStoredAndClosesThePickerReconnectingOnlyWhenConnected)
{
    openPicker();
    click("location:127.0.0.22");
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); })) << "the picker closes on its own";
    EXPECT_EQ(controller->catalogue()->selectedLocationId(), QStringLiteral("127.0.0.22"));
    EXPECT_EQ(controller->connection()->status(), VpnStatus::Disconnected) << "choosing while disconnected only stores the choice";
    EXPECT_EQ(text("serverTitle"), QStringLiteral("🇯🇵 Japan"));

    // Connected: the choice reconnects. Without a tunnel here the new connect fails, which
    // shows that it was attempted.
    click("serverCard");
    ASSERT_TRUE(waitUntil([&] { return onScreen("picker"); }));
    EXPECT_TRUE(item("location:127.0.0.22")->property("selected").toBool());
    EXPECT_FALSE(item("location:127.0.0.21")->property("selected").toBool());
    EXPECT_FALSE(item("smartCard")->property("selected").toBool());
    // Puts the controller into the connected state without a real tunnel, so that the next choice
    // takes the reconnecting path.
    StatePreview connected;
    connected.status = VpnStatus::Connected;
    connected.connectedSince = QDateTime::currentDateTimeUtc();
    connected.applyTo(*controller);
    click("smartCard");
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    EXPECT_FALSE(controller->catalogue()->selectedLocationId());
    // The status was Connected before the click, so reaching Error shows that a new connect was
    // tried. It may come after the picker has closed, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return controller->connection()->status() == VpnStatus::Error; }));
    EXPECT_EQ(controller->connection()->statusMessage(), QStringLiteral("Exception: VPN permission denied"));
}

TEST_F(PickerTest, ACountryWithoutCoordinatesHighlightsWithoutAMarker)
{
    openPicker();
    click("location:127.0.0.24");
    EXPECT_EQ(globe()->property("country").toString(), QStringLiteral("DE"));
    EXPECT_FALSE(globe()->property("hasTarget").toBool());
    EXPECT_EQ(text("headline"), QStringLiteral("🇩🇪 de1"));
}

TEST_F(PickerTest, TheProtocolSheetListsWhatTheLocationHasAndStoresTheChoice)
{
    openPicker();
    // Kept for the check of the chip's accessible name at the end; the pointer stays good because
    // the picker is open throughout.
    QQuickItem *chip = item("chip:127.0.0.22");
    ASSERT_TRUE(chip);
    click("chip:127.0.0.22");
    ASSERT_TRUE(waitUntil([&] { return onScreen("protocol:auto"); }));
    // Nothing has been stored for this location yet, so auto carries the mark.
    const QMap<QString, bool> expected{{QStringLiteral("auto"), true}, {QStringLiteral("hysteria2"), false}, {QStringLiteral("trojan"), false}};
    EXPECT_EQ(sheetRows(), expected) << "no VLESS row for a location without VLESS";
    // Its help button explains the protocols over the sheet, which stays open beneath.
    click("help:protocol");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpTopicTitle"); }));
    EXPECT_EQ(text("helpTopicTitle"), QStringLiteral("Protocols"));
    click("helpGotIt");
    ASSERT_TRUE(waitUntil([&] { return !item("helpTopicTitle"); }));
    ASSERT_TRUE(onScreen("protocol:trojan"));

    click("protocol:trojan");
    ASSERT_TRUE(waitUntil([&] { return !item("protocol:auto"); })) << "the sheet closes";
    EXPECT_EQ(controller->catalogue()->protocolChoice().value(QStringLiteral("127.0.0.22")), QStringLiteral("trojan"));
    EXPECT_TRUE(onScreen("picker")) << "a protocol change keeps the picker open";
    // The card follows once the choice is stored.
    EXPECT_TRUE(waitUntil([&] { return QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name) == QStringLiteral("Protocol Trojan"); }));
    // The choices are stored as one string holding a JSON object from host to protocol key.
    EXPECT_EQ(controller->preferences()->getString(keys::proto), QStringLiteral(R"({"127.0.0.22":"trojan"})"));
}

TEST_F(PickerTest, AnUnknownStoredProtocolShowsAutoAndMarksNoRow)
{
    openPicker(R"({"onboarded":true,"proto":"{\"127.0.0.21\":\"tuic\"}"})");
    QQuickItem *chip = item("chip:127.0.0.21");
    ASSERT_TRUE(chip);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(chip);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Protocol Auto"));
    click("chip:127.0.0.21");
    ASSERT_TRUE(waitUntil([&] { return onScreen("protocol:auto"); }));
    // This location offers all three protocols besides auto. The chip falls back to the name Auto,
    // but the auto row stays unmarked because the stored value is tuic and not auto.
    const QMap<QString, bool> expected{{QStringLiteral("auto"), false},
                                       {QStringLiteral("vless"), false},
                                       {QStringLiteral("hysteria2"), false},
                                       {QStringLiteral("trojan"), false}};
    EXPECT_EQ(sheetRows(), expected);
}

TEST_F(PickerTest, LongPressHighlightsAndOpensTheSheetWithoutChoosing)
{
    openPicker();
    QQuickItem *card = item("location:127.0.0.22");
    ASSERT_TRUE(card);
    // Mouse events take window coordinates, so a point 40 from the card's left edge and halfway
    // down is mapped from the card to the scene.
    const QPoint at = card->mapToScene(QPointF(40, card->height() / 2)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
    // The button is still down here: holding it is what opens the sheet, not letting go.
    ASSERT_TRUE(waitUntil([&] { return onScreen("protocol:auto"); }));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
    EXPECT_EQ(text("headline"), QStringLiteral("🇯🇵 Japan"));
    // Had the release counted as a click, its choice would be stored only after the usual wait, so
    // the check must come later than that.
    QTest::qWait(400);
    EXPECT_FALSE(controller->catalogue()->selectedLocationId());
}

TEST_F(PickerTest, TheCardsAreReachableWithTheKeyboard)
{
    openPicker();
    QQuickItem *smart = item("smartCard");
    // Tab moves on from whatever has the focus, so the key may be sent only once the Smart
    // Location card has it.
    ASSERT_TRUE(waitUntil([&] { return smart->hasActiveFocus(); }));
    QTest::keyClick(view.get(), Qt::Key_Tab);
    QQuickItem *first = item("location:127.0.0.21");
    EXPECT_TRUE(waitUntil([&] { return first->hasActiveFocus(); }));
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    EXPECT_EQ(controller->catalogue()->selectedLocationId(), QStringLiteral("127.0.0.21"));
}

TEST_F(PickerTest, OnlyTheLastOfTwoQuickChoicesIsCommitted)
{
    openPicker();
    click("location:127.0.0.21");
    click("location:127.0.0.22"); // before the first one's wait is over
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    // The picker has closed by now; a wait left over from the first click would end during this
    // pause and overwrite the choice or close another screen.
    QTest::qWait(400);
    EXPECT_EQ(controller->catalogue()->selectedLocationId(), QStringLiteral("127.0.0.22"));
    EXPECT_TRUE(onScreen("home")) << "the picker closed once, back to home";
}

// Titles of one list start in one column whatever stands before them: ⚡ or a flag here,
// the server badge or the proxy mode icon on the home screen.
TEST_F(PickerTest, TitlesStartInOneColumn)
{
    openPicker();
    // Layouts place their items during polish, so positions read earlier may not be final.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    const auto xOf = [this](const char *name) {
        QQuickItem *i = item(name);
        // A missing item gives -1, which the check for a position above 0 turns into a failure
        // instead of letting two missing titles pass as aligned.
        return i ? i->mapToScene(QPointF(0, 0)).x() : -1.0;
    };
    const double smart = xOf("smartCard:title");
    EXPECT_GT(smart, 0.0);
    // Compared exactly, without a tolerance: even a fraction of a pixel between the emoji and the
    // flag rows fails.
    for (const char *card : {"location:127.0.0.21:title", "location:127.0.0.22:title"})
        EXPECT_EQ(xOf(card), smart) << card;

    click("back");
    // Waits for the home screen's title as well as for the picker to go, so the comparison below
    // is not made between two missing items.
    ASSERT_TRUE(waitUntil([&] { return onScreen("serverTitle") && !item("picker"); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    EXPECT_EQ(xOf("serverTitle"), xOf("proxyModeTitle"));
}
