// The split tunnelling screen in the real root view, with the real controller and settings;
// the installed applications come from a stand-in that answers later, as the platform does.

#include "viewfixture.h"

#include "core/settingkeys.h"
#include "fakeapplist.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>

using namespace velmora;
using velmora::test::waitUntil;

namespace {

// With the defaults the record is an ordinary app without an icon, the kind whose row shows an
// initial.
AppRecord app(const char *package, const char *name, QByteArray icon = {}, bool system = false)
{
    return AppRecord{.package = QString::fromUtf8(package), .name = QString::fromUtf8(name), .icon = std::move(icon), .system = system};
}

// Encodes a plain 48 by 48 image in memory. The result is real PNG data, because the screen's
// image item has to decode it before it can report itself ready. The buffer writes straight into
// the returned array and must be open before save().
QByteArray pngIcon()
{
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(0x33, 0x99, 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class SplitTest : public velmora::test::ViewFixture {
protected:
    // Answers in place of the platform. hold() keeps replies back until release(), and
    // state().asked lists, request by request, whether system apps were wanted.
    velmora::test::FakeAppList apps;

    void SetUp() override
    {
        ViewFixture::SetUp();
        configure = [this](AppEnvironment &env) { env.appList = apps.source(); };
        // The first list holds the ordinary apps and the second the system ones. With nothing
        // ticked, the tests expect rows in the order Mailbox, Maps, Terminal.
        apps.setApps({app("mailbox_client", "Mailbox"), app("city_maps", "Maps", pngIcon())},
                     {app("terminal", "Terminal", {}, true)});
    }

    // Starts on these settings and opens the screen as the settings screen does: by its file.
    void openSplit(const QByteArray &prefs)
    {
        start(prefs);
        pushSplit();
    }
    // Kept apart from openSplit() so that a test can open a second screen on the running
    // controller. A failed ASSERT leaves this helper and not the test that called it.
    void pushSplit()
    {
        // The view is the component's parent, so the component outlives this function and goes
        // when the view goes.
        auto *component = new QQmlComponent(view->engine(), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/screens/split/SplitTunnellingScreen.qml")),
                                            view.get());
        ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
        QVariant opened;
        QMetaObject::invokeMethod(view->rootObject(), "openScreen", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, QVariant::fromValue(component)), Q_ARG(QVariant, QVariantMap()));
        ASSERT_TRUE(opened.value<QObject *>());
        ASSERT_TRUE(waitUntil([&] { return onScreen("splitSearch"); }));
    }
    // Also true when the spinner was never there, so it means something only once pushSplit() has
    // seen the screen.
    bool loaded() { return waitUntil([&] { return !onScreen("splitLoading"); }); }
    // False for a missing row as well as for an unticked one, so a false result alone does not
    // prove that the row exists.
    bool checked(const QString &identifier) const
    {
        QQuickItem *box = item(QStringLiteral("appCheck:") + identifier);
        return box && box->property("checked").toBool();
    }
    // Sorted because the selection is a set and its stored order carries no meaning. A key that
    // was never written counts as an empty list.
    QStringList storedApps() const
    {
        QStringList stored = controller->preferences()->getStringList(keys::splitApps).value_or(QStringList());
        stored.sort();
        return stored;
    }
    // The rows on screen, top to bottom.
    QStringList shownRows()
    {
        QQuickTest::qWaitForPolish(view.get());
        QList<QQuickItem *> rows;
        collect(item("splitApps"), rows);
        // The order of child items need not be the order on screen, so the rows are sorted by
        // their height in the scene.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList shown;
        // Drops the four characters of "app:", so "app:city_maps" becomes "city_maps".
        for (QQuickItem *row : rows)
            shown << row->objectName().mid(4);
        return shown;
    }
    // Walks the item tree and leaves out whatever is hidden, together with its children. A null
    // start adds nothing, so a list that does not exist reads as no rows. The colon in the prefix
    // keeps "appCheck:" and "appIcon:" items out.
    static void collect(QQuickItem *from, QList<QQuickItem *> &out)
    {
        if (!from || !from->isVisible())
            return;
        if (from->objectName().startsWith(QStringLiteral("app:")))
            out << from;
        for (QQuickItem *child : from->childItems())
            collect(child, out);
    }
};

const QByteArray kTwoStored = R"({"onboarded":true,"splitMode":"bypass","splitApps":["com.gone.one","com.gone.two"]})";
const QByteArray kNothingStored = R"({"onboarded":true})";

} // namespace

TEST_F(SplitTest, TheSpinnerShowsUntilTheListArrivesThenTheRows)
{
    // Held before the screen opens; otherwise the answer could arrive before the spinner is looked
    // at.
    apps.hold();
    openSplit(kNothingStored);
    EXPECT_TRUE(onScreen("splitLoading"));
    EXPECT_FALSE(onScreen("splitApps"));
    // An answer still to come must not be taken for an empty one.
    EXPECT_FALSE(onScreen("splitNoApps"));
    EXPECT_EQ(text("splitSelected"), QStringLiteral("0 selected"));
    EXPECT_FALSE(onScreen("splitClear"));
    apps.release();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(shownRows(), (QStringList{"mailbox_client", "city_maps"}));
    EXPECT_FALSE(onScreen("splitNoApps"));
    // Opening the screen asks once, and without the system apps.
    EXPECT_EQ(apps.state().asked, QList<bool>{false});
}

TEST_F(SplitTest, WithoutAppsStoredIdentifiersCountAndClearEmptiesTheStoredSet)
{
    apps.setApps({});
    openSplit(kTwoStored);
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(onScreen("splitNoApps"));
    EXPECT_FALSE(onScreen("splitApps"));
    EXPECT_EQ(text("splitSelected"), QStringLiteral("2 selected"));
    ASSERT_TRUE(onScreen("splitClear"));
    click("splitClear");
    EXPECT_EQ(text("splitSelected"), QStringLiteral("0 selected"));
    EXPECT_FALSE(onScreen("splitClear"));
    // The count on screen changes at once but the stored list follows later, so this one is
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return storedApps().isEmpty(); }));
    EXPECT_TRUE(controller->tunnelSettings()->splitApps().isEmpty());
    EXPECT_EQ(controller->tunnelSettings()->splitMode(), SplitMode::Bypass);
}

TEST_F(SplitTest, ChoosingTheOtherModeStoresItAtOnceWithTheSelection)
{
    openSplit(kTwoStored);
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(item("splitMode:bypass")->property("highlighted").toBool());
    EXPECT_FALSE(item("splitMode:only")->property("highlighted").toBool());
    click("splitMode:only");
    EXPECT_TRUE(item("splitMode:only")->property("highlighted").toBool());
    EXPECT_FALSE(item("splitMode:bypass")->property("highlighted").toBool());
    // getString() gives an optional, and an unset key compares unequal to the text, so the wait
    // simply goes on.
    ASSERT_TRUE(waitUntil([&] { return controller->preferences()->getString(keys::splitMode) == QStringLiteral("only"); }));
    EXPECT_EQ(controller->tunnelSettings()->splitMode(), SplitMode::Only);
    ASSERT_TRUE(waitUntil([&] { return !storedApps().isEmpty(); }));
    EXPECT_EQ(storedApps(), (QStringList{"com.gone.one", "com.gone.two"}));
}

TEST_F(SplitTest, TappingARowTicksItMovesItUpAndStoresIt)
{
    openSplit(kNothingStored);
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(checked(QStringLiteral("city_maps")));
    click("app:city_maps");
    EXPECT_TRUE(checked(QStringLiteral("city_maps")));
    EXPECT_EQ(text("splitSelected"), QStringLiteral("1 selected"));
    // A ticked app goes above the unticked ones, which puts Maps ahead of Mailbox. Once it is
    // unticked again the first order returns.
    EXPECT_EQ(shownRows(), (QStringList{"city_maps", "mailbox_client"}));
    ASSERT_TRUE(waitUntil([&] { return storedApps() == QStringList{"city_maps"}; }));
    EXPECT_EQ(controller->tunnelSettings()->splitApps(), QSet<QString>{"city_maps"});
    click("app:city_maps");
    EXPECT_FALSE(checked(QStringLiteral("city_maps")));
    EXPECT_EQ(shownRows(), (QStringList{"mailbox_client", "city_maps"}));
    ASSERT_TRUE(waitUntil([&] { return storedApps().isEmpty(); }));
    EXPECT_TRUE(controller->tunnelSettings()->splitApps().isEmpty());
}

TEST_F(SplitTest, ShowingSystemAppsShowsTheSpinnerThenTheLongerList)
{
    openSplit(kNothingStored);
    ASSERT_TRUE(loaded());
    // The row does not exist at all: system apps are left out of the list, not hidden in it.
    EXPECT_FALSE(item("app:terminal"));
    apps.hold();
    click("splitShowSystem");
    EXPECT_TRUE(onScreen("splitLoading"));
    EXPECT_FALSE(onScreen("splitApps"));
    apps.release();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(shownRows(), (QStringList{"mailbox_client", "city_maps", "terminal"}));
    // The switch leads to a second request, this time with system apps, instead of a filter over
    // the first answer.
    EXPECT_EQ(apps.state().asked, (QList<bool>{false, true}));
}

TEST_F(SplitTest, SearchKeepsMatchingNamesAndIdentifiers)
{
    openSplit(kNothingStored);
    ASSERT_TRUE(loaded());
    // The first case covers spaces around the text and letter case. "client" is in the identifier
    // mailbox_client but not in the name Mailbox, so it proves that identifiers are searched. The
    // last case shows that clearing the text brings the full list back.
    const struct {
        const char *search;
        QStringList shown;
        bool noApps;
    } cases[] = {
        {"  MAIL  ", {"mailbox_client"}, false},
        {"client", {"mailbox_client"}, false},
        {"zzz", {}, true},
        {"", {"mailbox_client", "city_maps"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        item("splitSearch")->setProperty("text", QString::fromUtf8(c.search));
        EXPECT_EQ(shownRows(), c.shown);
        EXPECT_EQ(onScreen("splitNoApps"), c.noApps);
    }
}

TEST_F(SplitTest, AnAppWithIconBytesShowsItsIconAndOneWithoutItsInitial)
{
    openSplit(kNothingStored);
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(waitUntil([&] { return shownRows().size() == 2; }));
    QQuickItem *icon = item("appIcon:city_maps");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_FALSE(onScreen("appInitial:city_maps"));
    // Drawn from the bytes the list delivered (Image.Ready).
    ASSERT_TRUE(waitUntil([&] { return icon->property("status").toInt() == 1; }));
    // The PNG is 48 wide, so 80 is the size the screen asks the image to be decoded at.
    EXPECT_EQ(icon->property("sourceSize").toSize().width(), 80);
    EXPECT_FALSE(onScreen("appIcon:mailbox_client"));
    QQuickItem *tile = item("appInitial:mailbox_client");
    ASSERT_TRUE(tile && tile->isVisible());
    // The letter is the text of the tile's first child, and it is the first letter of Mailbox.
    EXPECT_EQ(tile->childItems().value(0)->property("text").toString(), QStringLiteral("M"));
}

TEST_F(SplitTest, ReopeningStartsFromTheStoredValuesAndDropsTheOldSearch)
{
    openSplit(kTwoStored);
    ASSERT_TRUE(loaded());
    click("splitMode:only");
    item("splitSearch")->setProperty("text", QStringLiteral("maps"));
    click("back");
    ASSERT_TRUE(waitUntil([&] { return !item("splitTunnelling"); }));
    // The mode was chosen just before the screen closed, so the new screen is opened only after
    // the settings have it.
    ASSERT_TRUE(waitUntil([&] { return controller->tunnelSettings()->splitMode() == SplitMode::Only; }));
    // Back on the same controller: a new screen on the stored values.
    pushSplit();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(item("splitMode:only")->property("highlighted").toBool());
    EXPECT_EQ(text("splitSearch"), QString());
    // Both rows prove that the search is gone: with "maps" still in force only city_maps would be
    // listed.
    EXPECT_EQ(shownRows(), (QStringList{"mailbox_client", "city_maps"}));
    // Neither stored app is installed, yet both still count as selected.
    EXPECT_EQ(text("splitSelected"), QStringLiteral("2 selected"));
}

TEST_F(SplitTest, TheSettingsRowOpensTheScreenWithItsHelpInTheAppBar)
{
    start(kTwoStored);
    click("settingsButton");
    ASSERT_TRUE(waitUntil([&] { return onScreen("splitRow"); }));
    // Near its end: the row's middle is where its title's help button sits.
    QQuickItem *row = item("splitRow");
    // The click position comes from the row's width and height, so the layout has to be finished
    // first.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() - 40, row->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return onScreen("splitSearch"); }));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(text("splitSelected"), QStringLiteral("2 selected"));
    // The app bar's own help button (the settings row below has one of the same name).
    QQuickItem *help = find(item("splitTunnelling"), QStringLiteral("help:split"));
    // The search was limited to the split tunnelling screen, and the visibility check makes sure
    // the click below has a button to land on.
    ASSERT_TRUE(help && help->isVisible());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpTopicTitle"); }));
    EXPECT_EQ(text("helpTopicTitle"), QStringLiteral("Split Tunneling"));
}
