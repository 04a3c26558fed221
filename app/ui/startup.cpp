#include "ui/startup.h"

#include "controller/appcontroller.h"
#include "platform/platform.h"
#include "splitapps/splitappseditor.h"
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

#include <mutex>

// Generated with the module's type list; the engine does not run it for a module without plugin.
void qml_register_types_Velmora();

namespace velmora::ui {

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
