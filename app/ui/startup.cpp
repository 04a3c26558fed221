#include "ui/startup.h"

#include "controller/appcontroller.h"
#include "core/enums.h"
#include "platform/platform.h"
#include "probes/protocolprober.h"
#include "tunnelsettings/tunnelsettings.h"

#include <QCoroQml>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextStream>

// Generated with the module's type list; the engine does not run it for a module without plugin.
void qml_register_types_Velmora();

namespace velmora::ui {

void prepareQml()
{
    // (Windowless platforms pick their own renderer.)
    const bool windowless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                            QGuiApplication::platformName() == QLatin1String("minimal");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !windowless && !platform::hasGraphicsHardware())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qml_register_types_Velmora();
    QCoro::Qml::registerTypes(); // promises returned to the screens
    // The enumerations, as `Vpn.Connected`, `Vpn.On`, …
    qmlRegisterUncreatableMetaObject(velmora::staticMetaObject, "Velmora", 1, 0, "Vpn",
                                     QStringLiteral("Vpn holds enumerations only"));
    // The process's controller is the singleton `App` of every screen; each engine asks
    // for it when it first needs it.
    qmlRegisterSingletonType<AppController>("Velmora", 1, 0, "App", [](QQmlEngine *, QJSEngine *) -> QObject * {
        AppController *controller = AppController::global();
        QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
        return controller;
    });
    // Each feature is a singleton of its own, the instance the controller owns.
    qmlRegisterSingletonType<ProtocolProber>("Velmora", 1, 0, "Probes", [](QQmlEngine *, QJSEngine *) -> QObject * {
        ProtocolProber *prober = AppController::global()->prober();
        QJSEngine::setObjectOwnership(prober, QJSEngine::CppOwnership);
        return prober;
    });
    qmlRegisterSingletonType<TunnelSettings>("Velmora", 1, 0, "Tunnel", [](QQmlEngine *, QJSEngine *) -> QObject * {
        TunnelSettings *settings = AppController::global()->tunnelSettings();
        QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
        return settings;
    });
}

bool loadMainView(QQuickView &view)
{
    view.setTitle(QStringLiteral("Velmora"));
    view.setColor(QColor(0x05, 0x05, 0x05));
    view.setPosition(10, 10);
    view.resize(440, 800);
    view.setMinimumSize(QSize(400, 720));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Root.qml")));
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        QTextStream err(stderr);
        for (const auto &error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    return true;
}

} // namespace velmora::ui
