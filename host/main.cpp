// Velmora: creates the window, hands the application logic its outside world, shows the
// window once restore has finished, and lets it appear once its first frame is drawn.

#include "activation.h"
#include "catalogue/catalogue.h"
#include "controller/appcontroller.h"
#include "core/spawn.h"
#include "firstframe.h"
#include "hostservices.h"
#include "platformhost.h"
#include "starttrace.h"
#include "ui/startup.h"
#include "ui/tray.h"
#include "controller/systemenvironment.h"
#include "desktop/desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoroSignal>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickView>
#include <QTextStream>

#include <memory>

namespace {

// Closing the window while a tray holds Velmora hides it (the first time, a notification
// says so); otherwise it ends the application as before, leaving a connected tunnel running.
class CloseToTray : public QObject {
public:
    explicit CloseToTray(velmora::Desktop &desktop) : m_desktop(desktop) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        if (!m_desktop.closesToTray()) {
            QCoreApplication::quit();
            return false;
        }
        event->ignore();
        static_cast<QWindow *>(watched)->hide();
        m_desktop.closedToTray();
        return true;
    }

private:
    velmora::Desktop &m_desktop;
};

QCoro::Task<> start(velmora::AppController &controller, QQuickView &view, bool background)
{
    // The QML engine reads the root on its own thread while restore waits for the keyring
    // here; the root shows a screen only once restore has completed, and the window only
    // appears after that.
    auto restored = controller.restore();
    velmora::host::traceStartup("restore-suspended");
    const bool loaded = co_await velmora::ui::loadMainViewInBackground(view);
    if (!loaded) {
        QTextStream(stderr) << "Failed to create view controller." << Qt::endl;
        // The load can fail before the event loop runs, and exit() outside it does nothing:
        // the loop ends as soon as it starts.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        co_return;
    }
    velmora::host::traceStartup("qml-loaded");
    // The state is complete before restore ends (it still looks at the desktop proxy).
    if (!controller.isRestored())
        co_await qCoro(&controller, &velmora::AppController::stateRestored);
    velmora::host::traceStartup("restored");
    velmora::host::decorateWindow(view);
    // The frame that counts shows the first screen (onboarding or home), not the empty page.
    const auto contentShown = [&view] {
        const QObject *root = view.rootObject();
        return root && root->property("shownScreen").value<QObject *>() != nullptr;
    };
    // Started at login: in the tray only, or minimised where there is no tray.
    const bool minimised = background && !controller.desktop()->trayAvailable();
    // Qt draws no hidden window: the window is shown out of sight, and appears once a frame
    // with its first screen is on it (from the tray, whenever it is first opened). A minimised
    // window draws nothing until it is opened and the desktop shows only its button meanwhile.
    if (!minimised) {
        velmora::host::concealWindow(view);
        velmora::host::revealAfterFirstContentFrame(view, contentShown, [&view] {
            velmora::host::revealWindow(view);
            velmora::host::traceStartup("visible");
        });
    }
    velmora::host::exitAfterFirstFrameIfAsked(view, contentShown);
    if (!background) {
        view.show();
        view.requestActivate();
    } else if (minimised) {
        view.showMinimized();
    }
    velmora::host::traceStartup("shown");
    co_await restored;
    // The tunnel a closed window left running is this window's again.
    co_await controller.adoptLeftRunning();
    // Not awaited: quitting while it connects need not wait for it.
    velmora::spawn(controller.connectOnStartIfAsked());
    // A subscription due for its update is fetched now, and again every 12 hours.
    controller.catalogue()->startSubscriptionUpdates();
}

} // namespace

int main(int argc, char *argv[])
{
    velmora::host::traceStartup("main");
    velmora::host::prepareProcess();
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication app(argc, argv);
    velmora::host::traceStartup("application");
    // One Velmora per user: a second window brings the first to the front and ends.
    auto instance = velmora::instance::claimForCurrentUser(velmora::instance::Kind::Window, QStringLiteral("velmora"));
    if (instance.exitNow)
        return *instance.exitNow;
    velmora::ui::prepareFirstFrameInBackground();
    // --background: started at login, the window stays hidden (minimised without a tray).
    const QStringList arguments = app.arguments().mid(1);
    const bool background = arguments.contains(QStringLiteral("--background"));

    velmora::AppEnvironment environment = velmora::systemEnvironment();
    environment.clipboard = std::make_shared<velmora::host::SystemClipboard>();

    velmora::AppController controller(std::move(environment));
    velmora::AppController::setGlobal(&controller);

    velmora::ui::prepareQml();
    QQuickView view;
    velmora::host::traceStartup("view");

    // The tray, where the desktop has one: closing the window then keeps Velmora there.
    velmora::Desktop &desktop = *controller.desktop();
    std::unique_ptr<velmora::ui::Tray> tray;
    if (velmora::ui::Tray::available()) {
        tray = std::make_unique<velmora::ui::Tray>(controller, &view);
        desktop.setTrayAvailable(true);
        QObject::connect(tray.get(), &velmora::ui::Tray::quitRequested, &app, &QCoreApplication::quit);
        tray->show();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    CloseToTray closeToTray(desktop);
    view.installEventFilter(&closeToTray);
    // No notification tells what the window in front already shows (a minimised window may
    // still hold the focus, but shows nothing).
    const auto seen = [&] {
        const QWindow::Visibility visibility = view.visibility();
        desktop.setWindowActive(view.isActive() && visibility != QWindow::Hidden && visibility != QWindow::Minimized);
    };
    QObject::connect(&view, &QWindow::activeChanged, &desktop, seen);
    QObject::connect(&view, &QWindow::visibilityChanged, &desktop, seen);

    if (instance.instance)
        velmora::host::bringToFrontOnActivation(*instance.instance, view, controller);
    auto started = start(controller, view, background);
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
