#pragma once

#include "securestore.h"
#include "services.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

// The outside world an AppController works with. The host builds the real one; tests
// and velmora-cli build their own.
struct AppEnvironment {
    QString preferencesFile;              // the settings file
    QString assetsFolder;                 // holds servers.txt, rules/, brand/
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<UrlLauncher> urlLauncher; // may be null where nothing can be opened
    std::shared_ptr<Clipboard> clipboard;     // may be null without a clipboard
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace velmora
