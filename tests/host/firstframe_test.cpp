// The start-up benchmark's first frame: it counts only a frame that shows the content, never
// one of the empty page drawn before the first screen is there.

#include "firstframe.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Seen {
    int calls = 0;
    int frames = -1; // swapped so far, the counted one included
    bool contentThere = false;
};

// A page that shows its screen a few frames after the window appears, as the root does
// once restore has finished.
const char *const kLateScreen = R"(
import QtQuick
Rectangle {
    color: "#050505"
    property Item shownScreen: null
    Timer { interval: 150; running: true; onTriggered: parent.shownScreen = screen.createObject(parent) }
    Component { id: screen; Rectangle { anchors.fill: parent; color: "#FFD400" } }
}
)";

// Runs the event loop until `done` holds, at most `limitMs`.
bool waitUntil(const std::function<bool()> &done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QTest::qWait(10);
    return done();
}

} // namespace

namespace {
// The page whose screen appears a moment after the window is up, in `view`.
void showLateScreen(const QTemporaryDir &dir, QQuickView &view)
{
    const QString file = dir.filePath(QStringLiteral("page.qml"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kLateScreen);
    out.close();
    view.resize(200, 200);
    view.setSource(QUrl::fromLocalFile(file));
    ASSERT_EQ(view.status(), QQuickView::Ready);
}
} // namespace

TEST(FirstFrame, CountsOnlyAFrameThatShowsTheContent)
{
    struct Case {
        const char *name;
        bool waitForContent;
    };
    for (const Case c : {Case{"content", true}, Case{"any frame", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QQuickView view;
        ASSERT_NO_FATAL_FAILURE(showLateScreen(dir, view));
        QObject *root = view.rootObject();
        int frames = 0;
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; }, Qt::DirectConnection);
        Seen seen;
        std::function<bool()> contentShown;
        if (c.waitForContent)
            contentShown = [root] { return root->property("shownScreen").value<QObject *>() != nullptr; };
        velmora::host::whenFirstContentFrameSwapped(view, contentShown, [&] {
            ++seen.calls;
            seen.frames = frames;
            seen.contentThere = root->property("shownScreen").value<QObject *>() != nullptr;
        });
        view.show();
        // Frames go on being drawn while the page changes; the hook fires once only.
        ASSERT_TRUE(waitUntil([&] { return root->property("shownScreen").value<QObject *>() != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return seen.calls == 1; }));
        view.rootObject()->setProperty("color", QColor(Qt::red)); // one more frame
        QTest::qWait(100);
        EXPECT_EQ(seen.calls, 1);
        if (c.waitForContent) {
            EXPECT_TRUE(seen.contentThere);
            EXPECT_GE(seen.frames, 2) << "the empty page was drawn first";
        } else {
            EXPECT_EQ(seen.frames, 1) << "the first frame counts without a content check";
            EXPECT_FALSE(seen.contentThere);
        }
    }
}

// The window kept out of sight appears from the GUI thread once the content's first frame is
// on screen; should that frame never come, it appears anyway a while after it was shown.
TEST(FirstFrame, RevealsOnceOnTheGuiThreadAfterTheContentFrameOrAfterTheFallback)
{
    struct Case {
        const char *name;
        bool contentEverShown;
        int fallbackMs;
    };
    for (const Case c : {Case{"content", true, 60000}, Case{"no content ever", false, 300}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QQuickView view;
        ASSERT_NO_FATAL_FAILURE(showLateScreen(dir, view));
        QObject *root = view.rootObject();
        std::atomic<int> contentFrames{0};
        velmora::host::whenFirstContentFrameSwapped(
            view, [root] { return root->property("shownScreen").value<QObject *>() != nullptr; }, [&] { ++contentFrames; });
        int reveals = 0;
        bool onGuiThread = false;
        bool contentFrameBefore = false;
        velmora::host::revealAfterFirstContentFrame(
            view,
            [root, c] { return c.contentEverShown && root->property("shownScreen").value<QObject *>() != nullptr; },
            [&] {
                ++reveals;
                onGuiThread = QThread::currentThread() == view.thread();
                contentFrameBefore = contentFrames > 0;
            },
            c.fallbackMs);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return reveals == 1; }));
        EXPECT_TRUE(onGuiThread);
        if (c.contentEverShown) {
            EXPECT_TRUE(contentFrameBefore) << "revealed before the content's frame was on screen";
        }
        // Neither the fallback's timer nor later frames reveal it again.
        view.rootObject()->setProperty("color", QColor(Qt::red));
        QTest::qWait(600);
        EXPECT_EQ(reveals, 1);
    }
}
