#include "ui/startup.h"

#include "account/account.h"
#include "catalogue/catalogue.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "core/enums.h"
#include "desktop/desktop.h"
#include "platform/platform.h"
#include "probes/protocolprober.h"
#include "rules/userrules.h"
#include "splitapps/splitappseditor.h"
#include "support/support.h"
#include "tunnelsettings/tunnelsettings.h"
#include "ui/appiconprovider.h"
#include "ui/globegeometry.h"

#include <QCoroSignal>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextStream>
#include <QThreadPool>

#include <functional>
#include <mutex>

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

namespace {
// Adds the program's fonts to the font database, once, on whichever thread asks first (the
// database's functions are thread-safe); a second caller waits for the first.
void addProgramFonts()
{
    static std::once_flag added;
    std::call_once(added, [] {
        const QDir fonts(QStringLiteral(":/fonts"));
        for (const QString &file : fonts.entryList(QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
    });
}
} // namespace

void prepareFirstFrameInBackground()
{
    // All are made once per process under their own locks, so the first screen simply finds
    // them ready (or waits for the rest). The application waits for the pool's threads
    // before it ends.
    QThreadPool::globalInstance()->start([] {
        addProgramFonts();
        globe::landDots();
        QFontDatabase::families();
    });
}

void loadFonts()
{
    static const bool loaded = [] {
        addProgramFonts();
        // Flags and ⚡ come from the colour emoji font wherever a text holds them, before any
        // other font the system would pick (which may draw them flat, in the text's colour).
        const QStringList emoji{QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji")};
        QFont::insertSubstitutions(QString::fromLatin1(kUiFontFamily), emoji);
        QFont::insertSubstitutions(QString::fromLatin1(kMonoFontFamily), emoji);
        QGuiApplication::setFont(QFont(QString::fromLatin1(kUiFontFamily)));
        return true;
    }();
    Q_UNUSED(loaded);
}

void prepareQml()
{
    loadFonts();
    // (Windowless platforms pick their own renderer.)
    const bool windowless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                            QGuiApplication::platformName() == QLatin1String("minimal");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !windowless && !platform::hasGraphicsHardware())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qml_register_types_Velmora();
    qRegisterMetaType<UiTask>(); // promises returned to the screens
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
    registerOwned<Account>("Account", &AppController::account);
    registerOwned<UserRules>("Rules", &AppController::userRules);
    registerOwned<Support>("Support", &AppController::support);
    registerOwned<SplitAppsEditor>("SplitApps", &AppController::splitAppsEditor);
    registerOwned<Desktop>("Desktop", &AppController::desktop);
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
    // The split tunnelling screen's application icons, from the list its editor holds.
    if (AppController *app = AppController::global())
        view.engine()->addImageProvider(QLatin1String(AppIcons::kProvider), new AppIconProvider(app->splitAppsEditor()->icons()));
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
