/*
 * Drives the root view through ViewFixture with clicks, keys and mouse drags, and checks which
 * screens, sheets, dialogs and messages it shows. A test calls start(), with settings as JSON or
 * with none, then looks items up by object name and waits with waitUntil(), because transitions
 * and file writes finish while events are being processed. Screens, sheets and dialogs made for a
 * test are compiled from inline QML on the view's engine and handed to the root's own functions.
 * The settings file at prefsPath is the state that outlives a start(), which is how a restart is
 * checked.
 */
#include "filesizelimit.h"
#include "viewfixture.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

class ShellTest : public velmora::test::ViewFixture {
protected:
    int page() const { return item("pager")->property("currentIndex").toInt(); }
    // The index is a whole number and cannot show a slide that is still under way, so the position
    // must also be within 0.01 of the page. At position 0.6 with page 1 wanted the difference is
    // 0.4, and the pager has not settled. Both items are used without a null check, so onboarding
    // has to be in the view.
    bool settledOn(int wanted) const
    {
        return page() == wanted && std::abs(item("onboarding")->property("position").toReal() - wanted) < 0.01;
    }
    // Looked up on each call instead of being kept, so a test that calls start() a second time
    // gets the root that is in the view now.
    QObject *root() const { return view->rootObject(); }
};

} // namespace

TEST_F(ShellTest, OnboardingNextTwiceThenNotNowShowsHomeAndARestartSkipsOnboarding)
{
    start();
    ASSERT_TRUE(onScreen("onboarding"));
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(onScreen("next"));
    EXPECT_FALSE(onScreen("notNow"));
    // Stops the test here if a dot is missing, because the next line reads both widths through the
    // pointers.
    ASSERT_TRUE(item("dot0") && item("dot1"));
    EXPECT_GT(item("dot0")->width(), item("dot1")->width()); // the current dot is wide

    click("next");
    // The second click waits until the pager is at rest on page 1, so it cannot land in the middle
    // of the slide.
    ASSERT_TRUE(waitUntil([&] { return settledOn(1); }));
    click("next");
    ASSERT_TRUE(waitUntil([&] { return settledOn(2); }));
    EXPECT_FALSE(onScreen("next"));
    ASSERT_TRUE(onScreen("notNow"));

    click("notNow");
    ASSERT_TRUE(waitUntil([&] { return onScreen("home"); }));
    // item() finds nothing, which says more than not being on screen: onboarding has been removed,
    // not hidden.
    EXPECT_FALSE(item("onboarding"));
    EXPECT_TRUE(controller->onboarded());
    // Escape on home has nothing to go back to: onboarding never returns.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(onScreen("home"));

    // The controller knows of the change before the file does. A restart before the write would
    // read no onboarded flag and show onboarding again. QFile::size() is 0 for a missing file too,
    // so one condition covers both a missing and an empty file.
    ASSERT_TRUE(waitUntil([&] { return QFile(prefsPath).size() > 0; }));
    start(); // same settings file: a restart
    EXPECT_TRUE(onScreen("home"));
    EXPECT_FALSE(item("onboarding"));
}

// The application reads its root on the engine's thread, so that the keyring's replies are
// served meanwhile; what it then shows is the same as with the plain load.
TEST_F(ShellTest, TheRootReadInTheBackgroundLetsEventsRunMeanwhileAndShowsTheFirstScreen)
{
    // Each case pairs the stored settings with the screen they lead to and the one that must not
    // exist beside it.
    const struct {
        QByteArray prefs;
        const char *screen;
        const char *absent;
    } cases[] = {
        {"{}", "onboarding", "home"},
        {R"({"onboarded":true})", "home", "onboarding"},
    };
    // Has to be set before start(), since that is the call that loads the root.
    loadInBackground = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        start(c.prefs);
        EXPECT_TRUE(servedWhileLoading);
        EXPECT_EQ(view->status(), QQuickView::Ready);
        EXPECT_EQ(view->source(), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Root.qml")));
        ASSERT_TRUE(waitUntil([&] { return onScreen(c.screen); }));
        EXPECT_FALSE(item(c.absent));
        // Compares pointers: the root must name the very item that was found on screen, not merely
        // one of the same kind.
        EXPECT_EQ(root()->property("shownScreen").value<QObject *>(), item(c.screen));
        // The root is the view's, as with setSource: it follows the window's size.
        view->resize(500, 760);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<QQuickItem *>(root())->width() == 500; }));
    }
}

TEST_F(ShellTest, SwipingToTheLastPageShowsNotNowAndBackShowsNext)
{
    start();
    QQuickItem *pager = item("pager");
    // The drag runs from 90% to 10% of the pager's width at half its height. On a pager 400 wide
    // at the scene's left edge that is from x 360 to x 40. The points are mapped to the scene
    // because the mouse events are given in window coordinates.
    const QPoint from = pager->mapToScene(QPointF(pager->width() * 0.9, pager->height() / 2)).toPoint();
    const QPoint to = pager->mapToScene(QPointF(pager->width() * 0.1, pager->height() / 2)).toPoint();
    for (int expected = 1; expected <= 2; ++expected) {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        // Ten moves, 10 ms apart, make this a drag and not a jump between two points. With x going
        // from 360 to 40, the first move is at 328 and the tenth at 40, where the button is
        // released.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(view.get(), from + (to - from) * step / 10, 10);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to, 10);
        ASSERT_TRUE(waitUntil([&] { return settledOn(expected); })) << "swipe to page " << expected;
    }
    EXPECT_TRUE(onScreen("notNow"));
    QTest::keyClick(view.get(), Qt::Key_Left);
    // The index alone is awaited here, not settledOn(): the two buttons are expected to follow the
    // index.
    ASSERT_TRUE(waitUntil([&] { return page() == 1; }));
    EXPECT_TRUE(onScreen("next"));
    EXPECT_FALSE(onScreen("notNow"));
}

TEST_F(ShellTest, EscapeClosesTheTopSheetThenGoesBackFromAPushedScreen)
{
    start(R"({"onboarded":true})");
    // Both components use the view's engine, so what they create belongs with the root's own
    // items. They are locals passed by pointer and have to live until the root has created its
    // objects from them.
    QQmlComponent screen(view->engine());
    screen.setData("import QtQuick; import Velmora; Screen { objectName: 'pushed'; title: 'Pushed' }", QUrl());
    QQmlComponent sheet(view->engine());
    sheet.setData("import QtQuick; import Velmora; Sheet { objectName: 'sheet'; Text { text: 'Hello' } }", QUrl());
    // Reports a mistake in the inline QML with its error text here, before it could show up later
    // as a screen that never appears.
    ASSERT_TRUE(screen.isReady()) << screen.errorString().toStdString();
    ASSERT_TRUE(sheet.isReady()) << sheet.errorString().toStdString();

    // A QML function without declared types takes and returns QVariant, and invokeMethod() matches
    // by type name. So the component pointer is first put in a QVariant and then passed as a
    // QVariant argument.
    QMetaObject::invokeMethod(root(), "openScreen", Q_ARG(QVariant, QVariant::fromValue(&screen)), Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(waitUntil([&] { return onScreen("pushed"); }));
    QVariant opened;
    QMetaObject::invokeMethod(root(), "showSheet", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, QVariant::fromValue(&sheet)),
                              Q_ARG(QVariant, QVariant()));
    // A QPointer becomes null when its object is destroyed. The wait after Escape relies on that;
    // a plain pointer would be left dangling.
    QPointer<QObject> sheetObject = opened.value<QObject *>();
    ASSERT_TRUE(sheetObject);
    // Escape is sent once the sheet reports itself open, so the key does not meet a sheet that is
    // still on its way in.
    ASSERT_TRUE(waitUntil([&] { return sheetObject->property("opened").toBool(); }));

    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheetObject; })) << "the sheet closes and goes away";
    EXPECT_TRUE(onScreen("pushed"));

    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !item("pushed"); }));
    EXPECT_TRUE(onScreen("home"));
}

TEST_F(ShellTest, AMessageIsShownOnlyWhileItsViewIsOnScreen)
{
    start(R"({"onboarded":true})");
    QVariant shown;
    QMetaObject::invokeMethod(root(), "showMessage", Q_RETURN_ARG(QVariant, shown),
                              Q_ARG(QVariant, QVariant::fromValue<QObject *>(item("home"))), Q_ARG(QVariant, QStringLiteral("Saved")));
    EXPECT_TRUE(shown.toBool());
    EXPECT_TRUE(waitUntil([&] { return onScreen("toast"); }));

    // A view that has gone away asks too late.
    QMetaObject::invokeMethod(root(), "showMessage", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, QVariant::fromValue<QObject *>(nullptr)),
                              Q_ARG(QVariant, QStringLiteral("Too late")));
    EXPECT_FALSE(shown.toBool());
    // The refused message must leave the earlier one alone: the toast still exists and still says
    // "Saved".
    ASSERT_TRUE(item("toast"));
    EXPECT_EQ(item("toast")->property("text").toString(), QStringLiteral("Saved"));
}

TEST_F(ShellTest, ASettingThatCannotBeSavedIsToldOnceAndTheFileKeepsTheOldSettings)
{
    start(R"({"onboarded":true})");
    // Reads the file anew on each call, so the results before and after a failed write can be
    // compared byte for byte. A file that cannot be opened gives an empty array.
    auto fileBytes = [this] {
        QFile f(prefsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = fileBytes();
    {
        // The system refuses the write as a full disk would.
        const velmora::test::FileSizeLimit limit(8);
        // runTask() sees the change through inside this block, while the limit object exists. The
        // block's end destroys the limit, which leaves the last write of the test free to succeed.
        runTask(controller->tunnelSettings()->setProxyMode(ProxyMode::Secure));
    }
    EXPECT_TRUE(waitUntil([&] { return onScreen("toast"); }));
    // The part after the colon is the system's own text for the error.
    EXPECT_EQ(text("toast"), QStringLiteral("Could not save settings: File too large"));
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(controller->tunnelSettings()->proxyMode(), ProxyMode::Secure); // kept, and saved by the next write

    // Emptied by hand so that a repeated message would be noticed: it would fill the text again.
    item("toast")->setProperty("text", QString());
    {
        const velmora::test::FileSizeLimit limit(8);
        runTask(controller->tunnelSettings()->setIpv6(true));
    }
    // That nothing happens cannot be awaited as a condition, so a fixed time is given in which a
    // late message could still arrive.
    QTest::qWait(50);
    EXPECT_EQ(text("toast"), QString()); // the same reason again is not told twice
    // This write is about another setting, yet it must also carry the proxy mode whose own write
    // failed. indexOf() gives -1 if the mode is not in the file.
    runTask(controller->tunnelSettings()->setIpv6(false));
    EXPECT_NE(fileBytes().indexOf("\"secure\""), -1);
}

TEST_F(ShellTest, EnterRunsTheDialogsDefaultAction)
{
    start(R"({"onboarded":true})");
    QQmlComponent dialog(view->engine());
    // The dialog counts the runs in a property of its own, so the test can read from outside that
    // Return ran the action once.
    dialog.setData("import QtQuick; import Velmora; Dialog { property int runs: 0; title: 'Import'; "
                   "defaultAction: function() { runs++ } }",
                   QUrl());
    ASSERT_TRUE(dialog.isReady()) << dialog.errorString().toStdString();
    QVariant opened;
    QMetaObject::invokeMethod(root(), "showDialog", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, QVariant::fromValue(&dialog)),
                              Q_ARG(QVariant, QVariant()));
    QObject *d = opened.value<QObject *>();
    ASSERT_TRUE(d);
    ASSERT_TRUE(waitUntil([&] { return d->property("opened").toBool(); }));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return d->property("runs").toInt() == 1; }));
}

// Every onboarding page holds its icon at one height, however long its text; the busy
// spinner of a primary button takes its icon's place and the label stays where it is.
TEST_F(ShellTest, OnboardingIconsShareOneHeightAndABusyButtonKeepsItsLabelInPlace)
{
    start();
    ASSERT_TRUE(onScreen("onboarding"));
    // Positions are final after the polish step, in which layouts place their items. Read earlier,
    // they could be compared before anything has been placed.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    // The icon's height on its own page (the page's column is its parent).
    const auto heightOf = [&](int page) {
        QQuickItem *icon = item(QStringLiteral("pageIcon%1").arg(page));
        return icon ? icon->mapToItem(icon->parentItem()->parentItem(), QPointF(0, 0)).y() : -1.0;
    };
    const double first = heightOf(0);
    // A missing icon gives -1. Three missing icons would agree with each other, so the first
    // height must be above 0 before the others are compared with it.
    EXPECT_GT(first, 0.0);
    for (int page : {1, 2})
        EXPECT_EQ(heightOf(page), first) << page;

    QQuickItem *next = item("next");
    ASSERT_TRUE(next);
    const auto sceneXOf = [&](const char *name) {
        // The search starts at the button and not at the root, so a part of the same name in
        // another button is not taken for this one's.
        QQuickItem *i = find(next, QString::fromLatin1(name));
        return i ? i->mapToScene(QPointF(0, 0)).x() : -1.0;
    };
    // Both positions are taken before the button turns busy; they are what the label and the
    // spinner are compared with afterwards.
    const double label = sceneXOf("primaryLabel");
    const double icon = sceneXOf("primaryIconSlot");
    EXPECT_FALSE(find(next, QStringLiteral("busySpinner"))->isVisible());
    next->setProperty("busy", true);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get()));
    EXPECT_EQ(sceneXOf("primaryLabel"), label);
    EXPECT_TRUE(find(next, QStringLiteral("busySpinner"))->isVisible());
    EXPECT_EQ(sceneXOf("busySpinner"), icon);
    EXPECT_FALSE(next->isEnabled());
}
