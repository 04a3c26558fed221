#include "ui/startup.h"

#include "catalogue/catalogue.h"
#include "connection/connection.h"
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

#include <functional>

// Generated with the module's type list; the engine does not run it for a module without plugin.
void qml_register_types_Velmora();

namespace velmora::ui {

namespace {
// Registers `name` as a singleton of the module: the object `part` gives of the process's
// controller, which keeps owning it.
template <typename T, typename Part>
void registerOwned(const char *name, Part part)
{
    static Part s_part = part;
    qmlRegisterSingletonType<T>("Velmora", 1, 0, name, [](QQmlEngine *, QJSEngine *) -> QObject * {
        T *object = std::invoke(s_part, AppController::global());
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}
} // namespace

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
    // The process's controller is the singleton `App` of every screen, and each feature a
    // singleton of its own (`Connection.status`, `Catalogue.serverBadge`, …): the instances
    // the controller owns, asked for by each engine when it first needs them.
    registerOwned<AppController>("App", [](AppController *app) { return app; });
    registerOwned<Connection>("Connection", &AppController::connection);
    registerOwned<Catalogue>("Catalogue", &AppController::catalogue);
    registerOwned<ProtocolProber>("Probes", &AppController::prober);
    registerOwned<TunnelSettings>("Tunnel", &AppController::tunnelSettings);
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
