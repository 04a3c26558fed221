#include "platform/platform.h"

#include <QCoroProcess>
#include <QProcess>

namespace velmora::platform {

QCoro::Task<std::optional<bool>> systemPrefersReducedMotion()
{
    // GNOME and most GTK desktops publish the setting; elsewhere gsettings answers the default.
    QProcess process;
    auto proc = qCoro(process);
    const QStringList arguments{QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                QStringLiteral("enable-animations")};
    const bool started = co_await proc.start(QStringLiteral("gsettings"), arguments);
    if (!started)
        co_return std::nullopt;
    if (!co_await proc.waitForFinished(std::chrono::seconds(3))) {
        process.kill();
        co_await proc.waitForFinished(std::chrono::seconds(1));
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return std::nullopt;
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    if (answer == "false")
        co_return true;
    if (answer == "true")
        co_return false;
    co_return std::nullopt;
}

} // namespace velmora::platform
