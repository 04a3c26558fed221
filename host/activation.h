#pragma once

#include "instance/singleinstance.h"
#include "starttrace.h"

#include <QWindow>

#include <memory>

namespace velmora::host {

// A second launch of the window brings this one to the front: shown again when it was
// hidden, no longer minimised, raised and given the focus. Before the window was first shown
// the request changes nothing: the start shows it anyway once restore has finished.
inline void bringToFrontOnActivation(instance::SingleInstance &instance, QWindow &window)
{
    auto shownOnce = std::make_shared<bool>(window.isVisible());
    QObject::connect(&window, &QWindow::visibleChanged, &window, [shownOnce](bool visible) {
        if (visible)
            *shownOnce = true;
    });
    QObject::connect(&instance, &instance::SingleInstance::activationRequested, &window, [&window, shownOnce] {
        if (!*shownOnce) {
            traceStartup("activation-before-shown");
            return;
        }
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.requestActivate();
        traceStartup(window.isVisible() ? "activated" : "activation-failed");
    });
}

} // namespace velmora::host
