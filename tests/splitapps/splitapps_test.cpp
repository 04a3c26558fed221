// The split tunnelling screen's rules, without a window: which applications it lists and in
// which order, the editor's state from opening to closing, and how its rows change.

#include "fakeapplist.h"
#include "runtask.h"
#include "splitapps/applistfilter.h"
#include "splitapps/splitappseditor.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::FakeAppList;
using velmora::test::waitUntil;

namespace {

AppRecord app(const char *package, const char *name, bool system = false, QByteArray icon = {})
{
    // Designated initialisers have to follow the order in which AppRecord declares its members.
    return AppRecord{.package = QString::fromUtf8(package), .name = QString::fromUtf8(name), .icon = std::move(icon), .system = system};
}

// listedApps returns positions, not records, so apps has to be the very list that was filtered.
QStringList packagesOf(const QList<AppRecord> &apps, const QList<qsizetype> &listed)
{
    QStringList packages;
    for (const qsizetype i : listed)
        packages << apps[i].package;
    return packages;
}

// Reads the identifiers from the row model, in the order the screen shows them.
QStringList shownRows(const SplitAppsEditor &editor)
{
    QStringList shown;
    for (const SplitAppRow &row : editor.rows()->rows())
        shown << row.identifier;
    return shown;
}

// In the platform's order.
const QList<AppRecord> kApps = {
    app("mailbox_client", "Mailbox"),
    app("city_maps", "Maps"),
    app("org.Example.Client", "Notes"),
    app("terminal", "Terminal", /*system=*/true),
    app("client_area", "Client Area"),
};

} // namespace

TEST(SplitAppsFilter, SystemAppsSearchAndSelectionDecideWhatIsListedInWhichOrder)
{
    // Hiding and searching go before the selection. In the last case terminal is selected, yet it
    // stays out because system apps are hidden; in the search for "maps" the selected
    // mailbox_client is left out because it does not match.
    const struct {
        const char *what;
        bool showSystem;
        const char *search;
        QStringList selection;
        QStringList listed;
    } cases[] = {
        {"everything but system apps, platform order", false, "", {}, {"mailbox_client", "city_maps", "org.Example.Client", "client_area"}},
        {"system apps once shown", true, "", {}, {"mailbox_client", "city_maps", "org.Example.Client", "terminal", "client_area"}},
        {"trimmed and any case against the name", false, "  MAIL  ", {}, {"mailbox_client"}},
        {"the identifier when the name does not match", false, "client", {}, {"mailbox_client", "client_area"}},
        // The query is lowered; the identifier is not: org.Example.Client holds no "client".
        {"the identifier keeps its case", false, "Client", {}, {"mailbox_client", "client_area"}},
        {"a lowered query misses an identifier in upper case", false, "Example", {}, {}},
        {"a system app stays hidden even when it matches", false, "term", {}, {}},
        {"a shown system app matches", true, "term", {}, {"terminal"}},
        {"selected first, each group in platform order", false, "", {"client_area", "city_maps"},
         {"city_maps", "client_area", "mailbox_client", "org.Example.Client"}},
        {"selection that is not listed changes nothing", false, "maps", {"gone.app", "mailbox_client"}, {"city_maps"}},
        {"white space only is no search", false, "   ", {"terminal"}, {"mailbox_client", "city_maps", "org.Example.Client", "client_area"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A set has no order, so the order of the result can come only from kApps: {client_area,
        // city_maps} still lists city_maps first.
        const QSet<QString> selection(c.selection.begin(), c.selection.end());
        EXPECT_EQ(packagesOf(kApps, listedApps(kApps, c.showSystem, QString::fromUtf8(c.search), selection)), c.listed);
    }
}

TEST(SplitAppsFilter, TheTileShowsTheFirstGraphemeInUpperCase)
{
    // The tile takes a whole grapheme, not the first QChar, and then changes its case. An empty
    // name gives an empty initial, and 微, which has no case, stays as it is.
    const struct {
        QString name;
        QString initial;
    } cases[] = {
        {QStringLiteral("maps"), QStringLiteral("M")},
        {QString(), QString()},
        {QStringLiteral("éclair"), QStringLiteral("É")},
        // e + combining acute accent: one grapheme of two code units.
        {QStringLiteral("e\u0301tude"), QStringLiteral("E\u0301")},
        // A character outside the basic plane is not cut in half.
        {QStringLiteral("\U0001D400pp"), QStringLiteral("\U0001D400")},
        {QStringLiteral("微信"), QStringLiteral("微")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(initialOf(c.name), c.initial);
    }
    EXPECT_EQ(selectedCountText(2), QStringLiteral("2 selected"));
}

// Joins a fake source of applications to a real editor and records what the editor asks to have
// saved. Members are built in this order and destroyed in reverse, so the source outlives the
// editor and the editor outlives the tester that watches its model.
class SplitAppsEditorTest : public ::testing::Test {
protected:
    FakeAppList list;
    SplitAppsEditor editor{list.source()};
    QList<std::pair<SplitMode, QStringList>> saved;
    // Checks the model's signals against its rows during each test. In Fatal mode an inconsistent
    // move, insert or reset ends the program at the place where it happens.
    QAbstractItemModelTester tester{editor.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal};

    void SetUp() override
    {
        // Three ordinary apps and, as a list of its own, the one system app, terminal. client_area
        // is left out, so the rows of the editor tests differ from those of the filter tests.
        list.setApps(kApps.mid(0, 3), {kApps[3]});
        QObject::connect(&editor, &SplitAppsEditor::saveRequested, &editor,
                         [this](SplitMode mode, const QStringList &apps) { saved.append({mode, apps}); });
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void openAndLoad(SplitMode mode, const QSet<QString> &apps)
    {
        editor.open(mode, apps);
        // The list arrives later through the event loop, so the editor is still loading when open
        // returns.
        ASSERT_TRUE(editor.loading());
        ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    }
};

TEST_F(SplitAppsEditorTest, OpeningStartsFromTheStoredValuesAndLoadsWithoutSystemApps)
{
    editor.open(SplitMode::Only, {QStringLiteral("city_maps"), QStringLiteral("gone.app")});
    EXPECT_TRUE(editor.loading());
    EXPECT_EQ(editor.mode(), SplitMode::Only);
    // The count is that of the selection, not of the rows: gone.app is counted though the source
    // does not list it.
    EXPECT_EQ(editor.selectedText(), QStringLiteral("2 selected"));
    EXPECT_TRUE(shownRows(editor).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    EXPECT_EQ(list.state().asked, QList<bool>{false});
    // city_maps comes first because it is selected. gone.app gets no row, as it is not among the
    // loaded apps.
    EXPECT_EQ(shownRows(editor), (QStringList{"city_maps", "mailbox_client", "org.Example.Client"}));
    EXPECT_TRUE(saved.isEmpty()) << "opening stores nothing";
}

TEST_F(SplitAppsEditorTest, EachChangeAsksForASaveOfTheWholeEditedState)
{
    // gone.app is not in the source's list. It has to survive each save until clear, so that a
    // choice is not lost because its app is missing from the list.
    openAndLoad(SplitMode::Bypass, {QStringLiteral("gone.app")});
    editor.chooseMode(SplitMode::Only);
    editor.toggle(QStringLiteral("mailbox_client"));
    editor.toggle(QStringLiteral("city_maps"));
    editor.toggle(QStringLiteral("mailbox_client"));
    editor.clear();
    // Each request carries mode and selection complete, so a save needs none before it. The apps
    // come sorted: city_maps was ticked after mailbox_client but stands before it. clear empties
    // the selection and keeps the mode.
    const QList<std::pair<SplitMode, QStringList>> expected = {
        {SplitMode::Only, {"gone.app"}},
        {SplitMode::Only, {"gone.app", "mailbox_client"}},
        {SplitMode::Only, {"city_maps", "gone.app", "mailbox_client"}},
        {SplitMode::Only, {"city_maps", "gone.app"}},
        {SplitMode::Only, {}},
    };
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(editor.selectedText(), QStringLiteral("0 selected"));
    // Searching and showing system apps are the screen's own: nothing is stored.
    editor.setSearch(QStringLiteral("maps"));
    editor.setShowSystem(true);
    EXPECT_EQ(saved.size(), expected.size());
}

TEST_F(SplitAppsEditorTest, TickingARowMovesItToTheSelectedOnesAsOneMove)
{
    openAndLoad(SplitMode::Bypass, {});
    // The spies are made after the load, so the signals from filling the model are not counted.
    QSignalSpy moved(editor.rows(), &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(editor.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy dataChanged(editor.rows(), &QAbstractItemModel::dataChanged);
    // The app goes from row 2 to row 0 and pushes the other two down by one.
    editor.toggle(QStringLiteral("org.Example.Client"));
    EXPECT_EQ(shownRows(editor), (QStringList{"org.Example.Client", "mailbox_client", "city_maps"}));
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(dataChanged.size(), 1);
    // The change is reported at the row's new place, 0, so the tick is announced after the move
    // and not at the old row 2.
    EXPECT_EQ(dataChanged[0][0].value<QModelIndex>().row(), 0);
    EXPECT_TRUE(editor.rows()->rows()[0].selected);
    // Unticked, it goes back to its place among the others.
    editor.toggle(QStringLiteral("org.Example.Client"));
    EXPECT_EQ(shownRows(editor), (QStringList{"mailbox_client", "city_maps", "org.Example.Client"}));
    EXPECT_EQ(moved.size(), 2);
    EXPECT_EQ(reset.size(), 0);
    // Ticking the first row moves nothing and changes it in place.
    editor.toggle(QStringLiteral("mailbox_client"));
    EXPECT_EQ(moved.size(), 2);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_TRUE(editor.rows()->rows()[0].selected);
    // A search is a new list.
    editor.setSearch(QStringLiteral("ma"));
    // "ma" matches Mailbox and Maps but neither the name nor the identifier of Notes. The model is
    // reset even though the two remaining rows keep their order.
    EXPECT_EQ(shownRows(editor), (QStringList{"mailbox_client", "city_maps"}));
    EXPECT_EQ(reset.size(), 1);
}

TEST_F(SplitAppsEditorTest, ShowingSystemAppsLoadsTheLongerListAgain)
{
    openAndLoad(SplitMode::Bypass, {});
    // While held, the source gives no answer, so the loading state can be checked without racing
    // against the list.
    list.hold();
    editor.setShowSystem(true);
    EXPECT_TRUE(editor.loading());
    // Waits until the source has been asked, which may come after setShowSystem has returned.
    ASSERT_TRUE(waitUntil([&] { return list.state().asked.size() == 2; }));
    EXPECT_EQ(list.state().asked, (QList<bool>{false, true}));
    list.release();
    ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    EXPECT_EQ(shownRows(editor), (QStringList{"mailbox_client", "city_maps", "org.Example.Client", "terminal"}));
    // Off again: hidden at once, and loaded again without them.
    editor.setShowSystem(false);
    // Checked before the new list arrives: the filter hides terminal in the old list straight
    // away.
    EXPECT_FALSE(shownRows(editor).contains(QStringLiteral("terminal")));
    ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    EXPECT_EQ(list.state().asked, (QList<bool>{false, true, false}));
}

TEST_F(SplitAppsEditorTest, AListArrivingAfterTheScreenClosedOrANewerLoadIsDropped)
{
    list.hold();
    // open returns a number for this opening, and close acts just on the opening it is given. This
    // lets a late close from an old screen pass without shutting the new one.
    const int first = editor.open(SplitMode::Bypass, {});
    editor.close(first);
    const int second = editor.open(SplitMode::Only, {QStringLiteral("x")});
    // The first screen is destroyed only now, after the second opened: that changes nothing.
    editor.close(first);
    EXPECT_TRUE(editor.isOpen());
    EXPECT_EQ(editor.mode(), SplitMode::Only);
    editor.setShowSystem(true); // a third load, the newest
    // Changed while three loads are waiting. The system list is untouched, so the newest load,
    // which asked for system apps, yields late and terminal.
    list.state().apps = {app("late", "Late")};
    list.release();
    ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    EXPECT_EQ(shownRows(editor), (QStringList{"late", "terminal"}));
    editor.close(second);
    EXPECT_FALSE(editor.isOpen());
    // Closing also empties the rows, so the next opening does not start with an old list.
    EXPECT_TRUE(shownRows(editor).isEmpty());
    // A list on its way when the screen closes never shows.
    list.hold();
    const int third = editor.open(SplitMode::Bypass, {});
    editor.close(third);
    list.release();
    // The condition is never true, so this simply runs the event loop up to the limit, giving a
    // dropped answer the chance to show up.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(editor.apps().isEmpty());
    // The dropped answer does not end the loading state either, so waiting for loading() to fall,
    // as elsewhere, would not work here.
    EXPECT_TRUE(editor.loading());
    // And a closed editor stores nothing.
    editor.toggle(QStringLiteral("late"));
    editor.chooseMode(SplitMode::Only);
    // Covers the whole test: none of the openings, closings and late lists asked for a save.
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(SplitAppsEditorTest, RowsCarryTheIconAddressOnlyForAnIconWithBytes)
{
    // Replaces the apps from SetUp and has to come before the load. One app has an icon of 8
    // bytes, the other none.
    list.setApps({app("with.icon", "With", false, QByteArray("\x89PNG\r\n\x1a\n", 8)), app("without", "without")});
    openAndLoad(SplitMode::Bypass, {});
    // A reference into the model, so it follows later changes of the rows; the address needed for
    // comparison is copied below.
    const QList<SplitAppRow> &rows = editor.rows()->rows();
    ASSERT_EQ(rows.size(), 2);
    // The address begins with the image provider and ends with the package. What stands between
    // them has to change from load to load, as the last check demands.
    EXPECT_TRUE(rows[0].icon.startsWith(QStringLiteral("image://appicon/"))) << rows[0].icon.toStdString();
    EXPECT_TRUE(rows[0].icon.endsWith(QStringLiteral("/with.icon")));
    EXPECT_EQ(editor.icons()->icon(QStringLiteral("with.icon")).size(), 8);
    EXPECT_TRUE(rows[1].icon.isEmpty());
    // Without an icon the row has no address, and the tile falls back on the initial, W for
    // "without".
    EXPECT_EQ(rows[1].initial, QStringLiteral("W"));
    // A new list gives new addresses: the engine does not keep showing an old picture.
    const QString before = rows[0].icon;
    // Changing this setting is the way to a second load here; the app and its icon bytes stay the
    // same, so a new address can come only from the loading.
    editor.setShowSystem(true);
    ASSERT_TRUE(waitUntil([&] { return !editor.loading(); }));
    EXPECT_NE(editor.rows()->rows()[0].icon, before);
}
