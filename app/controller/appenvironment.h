#pragma once

#include "connection/connection.h"
#include "core/apprecord.h"
#include "core/enums.h"
#include "core/securestore.h"
#include "core/services.h"
#include "platform/platform.h"
#include "support/support.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SingBoxRunner;

// The outside world an AppController works with. The host builds the real one; tests
// and velmora-cli build their own.
struct AppEnvironment {
    QString preferencesFile;              // the settings file
    QString assetsFolder;                 // holds servers.txt, rules/, brand/
    QString serversFile;                  // the built-in server list; assetsFolder's servers.txt when empty
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<UrlLauncher> urlLauncher; // may be null where nothing can be opened
    std::shared_ptr<Clipboard> clipboard;     // may be null without a clipboard
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // The tunnel. Without one, connecting fails as if sing-box were missing.
    std::shared_ptr<SingBoxRunner> runner;
    // How the tunnel attaches at each connect, and whether sing-box may set the desktop's proxy.
    std::function<DesktopNet()> chooseDesktopNet = [] { return DesktopNet::SystemProxy; };
    bool setSystemProxy = true;
    // Where the tunnel's URL test asks; empty for the built-in address.
    QString connectivityCheckUrl;
    // How the connection watches and heals its tunnel (shorter only in end-to-end tests).
    ConnectionTimings connectionTimings = Connection::kTimings;
    // Tells of network changes and resumes, so a connected tunnel is checked at once; none
    // where nothing watches.
    std::function<std::unique_ptr<platform::NetworkWatch>(std::function<void()>)> watchNetwork;
    // The account backend's base addresses, comma-separated; none for the build's own.
    std::optional<QString> apiBaseUrls;
    // The support address and live chat; none for the build's own.
    std::optional<Support::Settings> supportSettings;
    // Desktop notifications; none where nothing shows them.
    std::shared_ptr<Notifier> notifier;
    // Registers (true) or removes (false) the start at login; false with the reason on
    // failure. None where it is not offered.
    std::function<bool(bool enabled, QString *error)> setStartAtLogin;
    // The installed applications split tunnelling offers (system ones only when asked for).
    std::function<QCoro::Task<QList<AppRecord>>(bool includeSystem)> appList = platform::appList;
    // What split tunnelling's chosen applications resolve to, asked at each connect (at once:
    // a connect that waited could be asked for twice).
    std::function<QList<AppExecutables>(const QStringList &ids)> appExecutables = platform::appExecutables;
};

} // namespace velmora
