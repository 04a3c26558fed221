#pragma once

#include "core/enums.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// What the tray shows, read from the state by the owner.
struct TrayState {
    struct Choice {
        QString id;
        QString name;
    };
    VpnStatus status = VpnStatus::Disconnected;
    std::optional<QString> selectedId; // none: Smart Location
    QString selectedName;              // the selected location's name, or "Smart Location"
    QList<Choice> locations;
    ProxyMode proxyMode = ProxyMode::Smart;
};

// One entry of the tray's menu. `id` names what choosing it does (trayAction ids below).
struct TrayEntry {
    enum class Kind { Action, Label, Separator, Submenu };
    Kind kind = Kind::Action;
    QString id;
    QString text;
    bool checkable = false;
    bool checked = false;
    QList<TrayEntry> children;

    friend bool operator==(const TrayEntry &a, const TrayEntry &b);
};

namespace trayAction {
inline const QString toggle = QStringLiteral("toggle");
inline const QString smartLocation = QStringLiteral("location");
inline const QString locationPrefix = QStringLiteral("location:"); // followed by the location's id
inline const QString smartMode = QStringLiteral("mode:smart");
inline const QString secureMode = QStringLiteral("mode:secure");
inline const QString open = QStringLiteral("open");
inline const QString quit = QStringLiteral("quit");
} // namespace trayAction

// The menu: the status, Connect/Disconnect, the locations (Smart Location first, the current
// one checked), Proxy Mode, Open Velmora and Quit.
QList<TrayEntry> trayMenu(const TrayState &state);
// "Velmora · Connected · Tokyo", "Velmora · Not connected".
QString trayToolTip(const TrayState &state);

} // namespace velmora
