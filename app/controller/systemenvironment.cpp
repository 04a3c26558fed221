/*
 * Fills an AppEnvironment with the platform's services and returns it by value. The settings file,
 * stores and launchers go in first, then a runner setup is filled, partly from fields already set,
 * and handed over to the shared runner. Several entries are callables, so those platform questions
 * are asked when the callable runs, not here.
 */
#include "controller/systemenvironment.h"

#include "tunnel/configbuilder.h"
#include "platform/platform.h"
#include "tunnel/singboxrunner.h"

#include <QCoreApplication>
#include <QDir>

namespace velmora {

namespace {
QString assetsFolder()
{
    const QDir exeDir(QCoreApplication::applicationDirPath());
    if (exeDir.exists(QStringLiteral("assets")))
        return exeDir.filePath(QStringLiteral("assets"));
    // The result is tidied as text, without a check that the folder exists: from /usr/bin it
    // becomes /usr/share/velmora/assets.
    return QDir::cleanPath(exeDir.filePath(QStringLiteral("../share/velmora/assets")));
}
} // namespace

AppEnvironment systemEnvironment()
{
    AppEnvironment environment;
    environment.preferencesFile = QDir(platform::preferencesFolder()).filePath(QStringLiteral("preferences.json"));
    environment.assetsFolder = assetsFolder();
    environment.secureStore = platform::createSecureStore();
    // Opens nothing without a window system (velmora-cli prints the addresses instead).
    environment.urlLauncher = platform::createUrlLauncher();
    environment.notifier = platform::createNotifier();
    environment.setStartAtLogin = [](bool enabled, QString *error) {
        return platform::setStartAtLogin(enabled, {platform::windowExecutable(), QStringLiteral("--background")}, error);
    };
    SingBoxRunner::Setup setup;
    setup.workingFolder = platform::workingFolder();
    setup.executable = platform::singBoxExecutable();
    // Reads the field set above, so the assets folder must be chosen before the setup is filled.
    setup.assetsFolder = environment.assetsFolder;
    setup.resetSystemProxy = [] { return platform::resetSystemProxy(); };
    setup.systemProxyIsOurs = [] { return platform::systemProxyPointsAt(QLatin1String(kLocalProxyHost), kLocalProxyPort); };
    // Captures its own copy of the path, because the lambda outlives setup and setup is moved into
    // the runner below; capturing after that move could find an empty path.
    environment.chooseDesktopNet = [executable = setup.executable] { return platform::chooseDesktopNet(executable); };
    environment.setSystemProxy = platform::canSetSystemProxy();
    environment.runner = std::make_shared<SingBoxRunner>(std::move(setup));
    environment.watchNetwork = platform::watchNetwork;
    // End-to-end tests shorten the pauses between reconnects and the hold between switches.
    if (qEnvironmentVariableIntValue("VELMORA_QUICK_HEALING") == 1) {
        using namespace std::chrono_literals;
        // Just these two timings change; the others keep their defaults.
        environment.connectionTimings.maxBackoff = 4s;
        environment.connectionTimings.switchHold = 20s;
    }
    return environment;
}

} // namespace velmora
