// Velmora: creates the window, hands the application logic its outside world, and
// shows the window once restore has finished and the first frame is drawn.

#include "appcontroller.h"
#include "firstframe.h"
#include "hostservices.h"
#include "platformhost.h"
#include "startup.h"
#include "systemenvironment.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QTextStream>

#include <memory>

namespace {

QCoro::Task<> start(velmora::AppController &controller, QQuickView &view)
{
    // The QML engine loads while restore waits for the keyring; the root shows a screen
    // only once restore has completed, and the window only appears after that.
    auto restored = controller.restore();
    if (!velmora::ui::loadMainView(view)) {
        QTextStream(stderr) << "Failed to create view controller." << Qt::endl;
        QCoreApplication::exit(1);
        co_return;
    }
    co_await restored;
    velmora::host::decorateWindow(view);
    velmora::host::exitAfterFirstFrameIfAsked(view);
    view.show();
    view.requestActivate();
}

} // namespace

int main(int argc, char *argv[])
{
    velmora::host::prepareProcess();
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setOrganizationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QGuiApplication app(argc, argv);
    // The arguments reach the logic as UTF-8 strings, which ignores them.
    [[maybe_unused]] const QStringList arguments = app.arguments().mid(1);

    velmora::AppEnvironment environment = velmora::systemEnvironment();
    environment.urlLauncher = std::make_shared<velmora::host::DesktopUrlLauncher>();
    environment.clipboard = std::make_shared<velmora::host::SystemClipboard>();

    velmora::AppController controller(std::move(environment));
    velmora::AppController::setGlobal(&controller);

    velmora::ui::prepareQml();
    QQuickView view;
    start(controller, view);
    const int code = app.exec();
    velmora::host::finishProcess();
    return code;
}
