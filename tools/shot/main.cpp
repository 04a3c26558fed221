// velmora-shot: renders one screen of the app, in a given state, to a PNG.
//
//   velmora-shot --screen onboarding|home [--page N] [--prefs JSON] [--size 440x800]
//                [--scale 1] --out FILE.png
//
// --prefs holds stored settings as the preferences file would (for example
// '{"proxyMode":"secure"}'); the screen decides `onboarded`. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise, with animations reduced so the picture
// does not depend on timing.

#include "appcontroller.h"
#include "memorysecurestore.h"
#include "startup.h"

#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTextStream>

#include <nlohmann/json.hpp>

namespace {

QString assetsFolder() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets")); }

QCoro::Task<int> render(velmora::AppController &controller, QQuickView &view, QCommandLineParser &args)
{
    co_await controller.restore();
    if (!velmora::ui::loadMainView(view))
        co_return 1;
    const QStringList size = args.value(QStringLiteral("size")).split(QLatin1Char('x'));
    view.resize(size.value(0).toInt(), size.value(1).toInt());
    view.show();
    if (args.isSet(QStringLiteral("page"))) {
        if (auto *pager = view.rootObject()->findChild<QObject *>(QStringLiteral("pager")))
            pager->setProperty("currentIndex", args.value(QStringLiteral("page")).toInt());
    }
    // Let layouts, images and the pager settle.
    QTimer timer;
    timer.start(std::chrono::milliseconds(600));
    co_await timer;
    const QImage image = view.grabWindow();
    const QString out = args.value(QStringLiteral("out"));
    if (image.isNull() || !image.save(out)) {
        QTextStream(stderr) << "Could not write " << out << Qt::endl;
        co_return 1;
    }
    QTextStream(stdout) << out << Qt::endl;
    co_return 0;
}

QCoro::Task<> renderAndQuit(velmora::AppController &controller, QQuickView &view, QCommandLineParser &args, int &code)
{
    code = co_await render(controller, view, args);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("VELMORA_REDUCED_MOTION"))
        qputenv("VELMORA_REDUCED_MOTION", "1");
    QGuiApplication app(argc, argv);

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Renders a screen of Velmora to a PNG."));
    args.addHelpOption();
    args.addOption({QStringLiteral("screen"), QStringLiteral("onboarding or home"), QStringLiteral("name"), QStringLiteral("home")});
    args.addOption({QStringLiteral("page"), QStringLiteral("Onboarding page (0-2)."), QStringLiteral("n")});
    args.addOption({QStringLiteral("prefs"), QStringLiteral("Stored settings as JSON."), QStringLiteral("json"), QStringLiteral("{}")});
    args.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"), QStringLiteral("440x800")});
    args.addOption({QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("file")});
    args.process(app);
    if (!args.isSet(QStringLiteral("out")))
        args.showHelp(2);

    auto prefs = nlohmann::ordered_json::parse(args.value(QStringLiteral("prefs")).toStdString(), nullptr, false);
    if (!prefs.is_object()) {
        QTextStream(stderr) << "--prefs must be a JSON object" << Qt::endl;
        return 2;
    }
    prefs["onboarded"] = args.value(QStringLiteral("screen")) != QStringLiteral("onboarding");

    QTemporaryDir home;
    const QString prefsFile = QDir(home.path()).filePath(QStringLiteral("preferences.json"));
    QFile file(prefsFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(prefs.dump())) < 0)
        return 1;
    file.close();

    velmora::AppEnvironment environment;
    environment.preferencesFile = prefsFile;
    environment.assetsFolder = assetsFolder();
    environment.secureStore = std::make_shared<velmora::tools::MemorySecureStore>();
    velmora::AppController controller(std::move(environment));
    velmora::AppController::setGlobal(&controller);

    velmora::ui::prepareQml();
    QQuickView view;
    int code = 1;
    renderAndQuit(controller, view, args, code);
    app.exec();
    return code;
}
