#include "platform/platform.h"

#include <QDesktopServices>

namespace velmora::platform {

namespace {
// Qt hands the address to xdg-open, which starts the program the desktop registered for
// its scheme (x-scheme-handler/mailto, x-scheme-handler/https). Without a window system
// (velmora-cli) nothing opens.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};
} // namespace

std::unique_ptr<UrlLauncher> createUrlLauncher() { return std::make_unique<DesktopUrlLauncher>(); }

} // namespace velmora::platform
