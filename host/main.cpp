// Velmora: creates the window, hands the application logic its outside world, and
// shows the window once restore has finished and the first frame is drawn.

#include "activation.h"
#include "controller/appcontroller.h"
#include "firstframe.h"
#include "hostservices.h"
#include "platformhost.h"
#include "starttrace.h"
#include "ui/startup.h"
#include "controller/systemenvironment.h"

#include <QCoroSignal>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTextStream>

#include <memory>

namespace {

QCoro::Task<> start(velmora::AppController &controller, QQuickView &view)
{
    // The QML engine reads the root on its own thread while restore waits for the keyring
    // here; the root shows a screen only once restore has completed, and the window only
    // appears after that.
    auto restored = controller.restore();
    velmora::host::traceStartup("restore-suspended");
    const bool loaded = co_await velmora::ui::loadMainViewInBackground(view);
    if (!loaded) {
        QTextStream(stderr) << "Failed to create view controller." << Qt::endl;
        QCoreApplication::exit(1);
        co_return;
    }
    velmora::host::traceStartup("qml-loaded");
    // The state is complete before restore ends (it still looks at the desktop proxy).
    while (!controller.isRestored())
        co_await qCoro(&controller, &velmora::AppController::changed);
    velmora::host::traceStartup("restored");
    velmora::host::decorateWindow(view);
    // The frame that counts shows the first screen (onboarding or home), not the empty page.
    velmora::host::exitAfterFirstFrameIfAsked(view, [&view] {
        const QObject *root = view.rootObject();
        return root && root->property("shownScreen").value<QObject *>() != nullptr;
    });
    view.show();
    view.requestActivate();
    velmora::host::traceStartup("shown");
    co_await restored;
}

} // namespace

int main(int argc, char *argv[])
{
    velmora::host::traceStartup("main");
    velmora::host::prepareProcess();
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QGuiApplication app(argc, argv);
    velmora::host::traceStartup("application");
    // One Velmora per user: a second window brings the first to the front and ends.
    auto instance = velmora::instance::claimForCurrentUser(velmora::instance::Kind::Window, QStringLiteral("velmora"));
    if (instance.exitNow)
        return *instance.exitNow;
    velmora::ui::prepareFirstFrameInBackground();
    // The arguments reach the logic as UTF-8 strings, which ignores them.
    [[maybe_unused]] const QStringList arguments = app.arguments().mid(1);

    velmora::AppEnvironment environment = velmora::systemEnvironment();
    environment.clipboard = std::make_shared<velmora::host::SystemClipboard>();

    velmora::AppController controller(std::move(environment));
    velmora::AppController::setGlobal(&controller);

    velmora::ui::prepareQml();
    QQuickView view;
    velmora::host::traceStartup("view");
    if (instance.instance)
        velmora::host::bringToFrontOnActivation(*instance.instance, view);
    auto started = start(controller, view);
    const int code = app.exec();
    // A window closed at once may leave restore still looking at the desktop proxy: let it end.
    if (!started.isReady()) {
        QEventLoop finishing;
        auto finished = started.then([&finishing] { finishing.quit(); });
        finishing.exec();
    }
    velmora::host::finishProcess();
    return code;
}
