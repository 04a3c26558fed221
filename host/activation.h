#pragma once

#include "controller/appcontroller.h"
#include "instance/singleinstance.h"
#include "starttrace.h"

#include <QQuickView>

#include <memory>

namespace velmora::host {

// A second launch of the window brings this one to the front, as the tray's "Open" does:
// shown again when it was hidden (closed to the tray, or started at login in the
// background), no longer minimised, raised and given the focus. A request that comes while
// the start still loads the screens or restores waits until both are done.
inline void bringToFrontOnActivation(instance::SingleInstance &instance, QQuickView &view, AppController &controller)
{
    auto pending = std::make_shared<bool>(false);
    auto bringToFront = [&view, &controller, pending] {
        if (!controller.isRestored() || !view.rootObject()) {
            *pending = true;
            traceStartup("activation-waits");
            return;
        }
        *pending = false;
        view.setWindowStates(view.windowStates() & ~Qt::WindowMinimized);
        view.show();
        view.raise();
        view.requestActivate();
        traceStartup(view.isVisible() ? "activated" : "activation-failed");
    };
    QObject::connect(&instance, &instance::SingleInstance::activationRequested, &view, bringToFront);
    QObject::connect(&controller, &AppController::changed, &view, [bringToFront, pending] {
        if (*pending)
            bringToFront();
    });
}

} // namespace velmora::host
