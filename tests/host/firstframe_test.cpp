// The start-up benchmark's first frame: it counts only a frame that shows the content, never
// one of the empty page drawn before the first screen is there.

#include "firstframe.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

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

TEST(FirstFrame, CountsOnlyAFrameThatShowsTheContent)
{
    struct Case {
        const char *name;
        bool waitForContent;
    };
    for (const Case c : {Case{"content", true}, Case{"any frame", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("page.qml"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kLateScreen);
        out.close();

        QQuickView view;
        view.resize(200, 200);
        view.setSource(QUrl::fromLocalFile(file));
        ASSERT_EQ(view.status(), QQuickView::Ready);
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
