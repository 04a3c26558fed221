#include "platform/platform.h"

#include <QDesktopServices>

namespace velmora::platform {

namespace {
// Qt asks the shell (ShellExecute) to open the address with the registered program.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};
} // namespace

std::unique_ptr<UrlLauncher> createUrlLauncher() { return std::make_unique<DesktopUrlLauncher>(); }

} // namespace velmora::platform
