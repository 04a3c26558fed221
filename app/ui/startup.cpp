#include "startup.h"

#include "appcontroller.h"
#include "enums.h"
#include "globegeometry.h"
#include "platform.h"
#include "protocolprober.h"
#include "tunnelsettings.h"

#include <QCoroQml>
#include <QCoroSignal>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextStream>
#include <QThreadPool>

// Generated with the module's type list; the engine does not run it for a module without plugin.
void qml_register_types_Velmora();

namespace velmora::ui {

void prepareFirstFrameInBackground()
{
    // Both are computed once per process under their own locks, so the first screen simply
    // finds them ready (or waits for the rest). The application waits for the pool's threads
    // before it ends.
    QThreadPool::globalInstance()->start([] {
        globe::landDots();
        QFontDatabase::families();
    });
}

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

namespace {

const QUrl kRootUrl(QStringLiteral("qrc:/qt/qml/Velmora/Root.qml"));

void shapeMainView(QQuickView &view)
{
    view.setTitle(QStringLiteral("Velmora"));
    view.setColor(QColor(0x05, 0x05, 0x05));
    view.setPosition(10, 10);
    view.resize(440, 800);
    view.setMinimumSize(QSize(400, 720));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

bool reportLoaded(const QQuickView &view)
{
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        QTextStream err(stderr);
        for (const auto &error : view.errors())
            err << error.toString() << '\n';
        return false;
    }
    return true;
}

} // namespace

bool loadMainView(QQuickView &view)
{
    shapeMainView(view);
    view.setSource(kRootUrl);
    return reportLoaded(view);
}

QCoro::Task<bool> loadMainViewInBackground(QQuickView &view)
{
    shapeMainView(view);
    // The view owns the component, as it does the one setSource makes.
    auto *component = new QQmlComponent(view.engine(), kRootUrl, QQmlComponent::Asynchronous, &view);
    while (component->isLoading())
        co_await qCoro(component, &QQmlComponent::statusChanged);
    QObject *root = component->isReady() ? component->create() : nullptr;
    view.setContent(kRootUrl, component, root);
    co_return reportLoaded(view);
}

} // namespace velmora::ui
