#pragma once

#include "starttrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace velmora::host {

// Runs `done` once, on the thread that renders, when the first frame whose scene showed
// the content is on screen. `contentShown` says whether the scene as it is now shows the
// content (the root's first screen, not the empty page behind it); it is asked after each
// synchronisation of the scene, while the GUI thread waits for the renderer, so the frame
// that counts is the one drawn from that very synchronisation. Without it every frame shows
// the content.
inline void whenFirstContentFrameSwapped(QQuickWindow &window, std::function<bool()> contentShown, std::function<void()> done)
{
    struct State {
        std::function<bool()> contentShown;
        std::function<void()> done;
        std::atomic<bool> synced{false};
        std::atomic<bool> reported{false};
    };
    auto state = std::make_shared<State>();
    state->contentShown = std::move(contentShown);
    state->done = std::move(done);
    // Both run on the thread that renders, in this order for each frame.
    QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [state] {
            if (!state->synced && (!state->contentShown || state->contentShown()))
                state->synced = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [state] {
            if (state->synced && !state->reported.exchange(true))
                state->done();
        },
        Qt::DirectConnection);
}

// What the window shows, for a test that cannot read its accessibility tree (Windows under
// Wine): "shown-screen NAME" (the object name of the root's shown screen, "none" without one)
// and "window-icon SIZES" (the sizes of the window's icon, comma-separated, "none" without one).
// With VELMORA_FIRST_FRAME_GRAB=FILE it also saves what the scene graph draws into FILE (PNG)
// and prints "grab WIDTHxHEIGHT".
inline void printShownWindow(QQuickWindow &window)
{
    if (const QString grabFile = qEnvironmentVariable("VELMORA_FIRST_FRAME_GRAB"); !grabFile.isEmpty()) {
        const QImage image = window.grabWindow();
        if (image.save(grabFile, "PNG"))
            QTextStream(stdout) << "grab " << image.width() << 'x' << image.height() << Qt::endl;
    }
    QString screen = QStringLiteral("none");
    if (auto *view = qobject_cast<QQuickView *>(&window); view && view->rootObject()) {
        if (const auto *shown = view->rootObject()->property("shownScreen").value<QObject *>())
            screen = shown->objectName();
    }
    QStringList sizes;
    for (const QSize &size : window.icon().availableSizes())
        sizes << QString::number(size.width());
    QTextStream(stdout) << "shown-screen " << screen << "\nwindow-icon "
                        << (sizes.isEmpty() ? QStringLiteral("none") : sizes.join(u',')) << Qt::endl;
}

// Runs `reveal` once, on the window's own (GUI) thread, as soon as the first frame that shows
// the content (see above) is on screen. Should no such frame come (a scene that never shows
// its content, a renderer that never presents), it runs `fallbackMs` after the window was
// first shown, so a window kept out of sight until then is never lost.
inline void revealAfterFirstContentFrame(QQuickWindow &window, std::function<bool()> contentShown, std::function<void()> reveal,
                                         int fallbackMs = 3000)
{
    // Touched on the GUI thread only.
    auto pending = std::make_shared<std::function<void()>>(std::move(reveal));
    const auto revealOnce = [pending] {
        if (!*pending)
            return;
        const std::function<void()> run = std::move(*pending);
        *pending = nullptr;
        run();
    };
    QQuickWindow *target = &window;
    whenFirstContentFrameSwapped(window, std::move(contentShown),
                                 [target, revealOnce] { QMetaObject::invokeMethod(target, revealOnce, Qt::QueuedConnection); });
    auto shown = std::make_shared<QMetaObject::Connection>();
    *shown = QObject::connect(&window, &QWindow::visibleChanged, &window, [target, shown, revealOnce, fallbackMs](bool visible) {
        if (!visible)
            return;
        QTimer::singleShot(fallbackMs, target, revealOnce);
        QObject::disconnect(*shown);
    });
}

// For the start-up benchmark: with VELMORA_EXIT_AFTER_FIRST_FRAME=1 the process prints
// "first-frame rss_kb=N" once the first frame that shows the content (see above) is on
// screen, then what printShownWindow() prints, and quits.
inline void exitAfterFirstFrameIfAsked(QQuickWindow &window, std::function<bool()> contentShown = {})
{
    if (qEnvironmentVariableIntValue("VELMORA_EXIT_AFTER_FIRST_FRAME") != 1)
        return;
    whenFirstContentFrameSwapped(window, std::move(contentShown), [&window] {
        traceStartup("first-frame");
        qint64 rssKb = -1;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        QTextStream(stdout) << "first-frame rss_kb=" << rssKb << Qt::endl;
        // The rest on the GUI thread, which owns the items.
        QMetaObject::invokeMethod(
            &window,
            [&window] {
                printShownWindow(window);
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
}

} // namespace velmora::host
