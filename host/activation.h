#pragma once

#include "controller/appcontroller.h"
#include "instance/singleinstance.h"
#include "starttrace.h"

#include <QQuickView>
#include <QTimer>

namespace velmora::host {

// A second launch of the window brings this one to the front, as the tray's "Open" does:
// shown again when it was hidden (closed to the tray, or started at login in the
// background), no longer minimised, raised and given the focus. A request that comes while
// the start still loads the screens or restores waits until both are done.
inline void bringToFrontOnActivation(instance::SingleInstance &instance, QQuickView &view, AppController &controller)
{
    // Looks again every 50 ms while a request waits for the start.
    auto *waiting = new QTimer(&view);
    waiting->setInterval(50);
    auto bringToFront = [&view, &controller, waiting] {
        if (!controller.isRestored() || !view.rootObject()) {
            if (!waiting->isActive())
                traceStartup("activation-waits");
            waiting->start();
            return;
        }
        waiting->stop();
        view.setWindowStates(view.windowStates() & ~Qt::WindowMinimized);
        view.show();
        view.raise();
        view.requestActivate();
        traceStartup(view.isVisible() ? "activated" : "activation-failed");
    };
    QObject::connect(&instance, &instance::SingleInstance::activationRequested, &view, bringToFront);
    QObject::connect(waiting, &QTimer::timeout, &view, bringToFront);
}

} // namespace velmora::host
