#pragma once

#include "account/account.h"
#include "catalogue/catalogue.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "desktop/desktop.h"
#include "probes/protocolprober.h"
#include "rules/userrules.h"
#include "support/support.h"
#include "tunnelsettings/tunnelsettings.h"
#include "platform/platform.h"
#include "runtask.h"
#include "ui/startup.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test {

// A real controller and the real root view, as the host builds them, with the real keyring.
// Each test starts with nothing imported; start() again is a restart on the same settings.
class ViewFixture : public ::testing::Test {
protected:
    static inline QTemporaryDir dir;
    static inline bool qmlPrepared = false;
    static inline int counter = 0;
    QString prefsPath = dir.filePath(QStringLiteral("preferences-%1.json").arg(counter++));
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QQuickView> view;
    // Adjusts the environment before the controller is made (clipboard, clock, servers).
    std::function<void(AppEnvironment &)> configure;
    // Reads the root as the application does, on the engine's thread (see start()).
    bool loadInBackground = false;
    // With loadInBackground: whether an event queued at the start of the load ran before
    // the root existed.
    bool servedWhileLoading = false;

    // Built-in servers on loopback only, as every screen test uses: the picker measures the
    // latency of each location it lists.
    static constexpr char kServers[] = "hysteria2://pw@127.0.0.21:9#hk1-hy2\n"
                                       "vless://0d7c9b2a-5e3f-4a1b-8c6d-7e9f0a1b2c3d@127.0.0.21:9?security=tls&sni=hk.test#hk1-vless\n"
                                       "trojan://pw@127.0.0.21:9#hk1-trojan\n"
                                       "hysteria2://pw@127.0.0.22:9#jp1-hy2\n"
                                       "trojan://pw@127.0.0.22:9#jp1-trojan\n"
                                       "hysteria2://pw@127.0.0.24:9#de1-hy2\n";
    QString serversFile = dir.filePath(QStringLiteral("servers-%1.txt").arg(counter));

    void SetUp() override
    {
        for (const char *key : {"imported", "subscription"})
            runTask(platform::createSecureStore()->remove(QString::fromLatin1(key)));
        QFile file(serversFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kServers);
    }

    void start(const QByteArray &prefs = {})
    {
        view.reset();
        controller.reset();
        if (!prefs.isEmpty()) {
            QFile f(prefsPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(prefs);
        }
        AppEnvironment env;
        env.preferencesFile = prefsPath;
        env.assetsFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets"));
        env.secureStore = platform::createSecureStore();
        env.serversFile = serversFile;
        if (configure)
            configure(env);
        controller = std::make_unique<AppController>(std::move(env));
        AppController::setGlobal(controller.get());
        runTask(controller->restore());
        if (!qmlPrepared) {
            ui::prepareQml();
            qmlPrepared = true;
        }
        view = std::make_unique<QQuickView>();
        if (loadInBackground) {
            auto loading = ui::loadMainViewInBackground(*view);
            servedWhileLoading = false;
            QTimer::singleShot(0, view.get(), [this] { servedWhileLoading = !view->rootObject(); });
            ASSERT_TRUE(runTask(std::move(loading)));
        } else {
            ASSERT_TRUE(ui::loadMainView(*view));
        }
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Searches the visual tree too: repeated and popup items are not QObject children.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *hit = find(child, name))
                return hit;
        return nullptr;
    }
    QQuickItem *item(const QString &name) const
    {
        if (QQuickItem *hit = find(view->rootObject(), name))
            return hit;
        return find(view->contentItem(), name);
    }
    QQuickItem *item(const char *name) const { return item(QString::fromUtf8(name)); }
    bool onScreen(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible();
    }
    bool onScreen(const char *name) const { return onScreen(QString::fromUtf8(name)); }
    // As a user would, scrolls the area that holds `i` until all of it shows.
    static void scrollIntoView(QQuickItem *i)
    {
        for (QQuickItem *area = i->parentItem(); area; area = area->parentItem()) {
            if (!area->inherits("QQuickFlickable"))
                continue;
            const QRectF place = i->mapRectToItem(area, QRectF(0, 0, i->width(), i->height()));
            double y = area->property("contentY").toDouble();
            if (place.bottom() > area->height())
                y += place.bottom() - area->height() + 8;
            else if (place.top() < 0)
                y += place.top() - 8;
            const double last = std::max(0.0, area->property("contentHeight").toDouble() - area->height());
            area->setProperty("contentY", std::clamp(y, 0.0, last));
            return;
        }
    }
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        ASSERT_TRUE(i->isVisible()) << name.toStdString();
        // Aim where the item is drawn: a list rebuilt a moment ago is laid out at the next
        // polish, and until then its new rows all sit at the top.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(view.get())) << name.toStdString();
        scrollIntoView(i);
        // A sheet that is still sliding in holds its items below the window's edge.
        const auto centreOf = [i] { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)); };
        waitUntil([&] { return QRectF(QPointF(), view->size()).contains(centreOf()); });
        const QPointF centre = centreOf();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void click(const char *name) { click(QString::fromUtf8(name)); }
    QString text(const char *name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QString();
    }
};

} // namespace velmora::test
