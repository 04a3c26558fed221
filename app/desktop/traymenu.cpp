/*
 * Turns a TrayState into the tray's menu and tooltip as plain values, keeping nothing between
 * calls. trayMenu() builds the whole tree anew each time, and operator== tells whether two trees
 * differ. What an entry does is carried only by its id; labels, separators and submenu headings
 * leave it empty.
 */
#include "desktop/traymenu.h"

#include <algorithm>

namespace velmora {

namespace {
// The home screen's status title, except that the tray names the resting state.
QString statusLine(VpnStatus status)
{
    return status == VpnStatus::Disconnected ? QStringLiteral("Not connected") : statusTitle(status);
}

TrayEntry action(QString id, QString text, bool checkable = false, bool checked = false)
{
    return TrayEntry{.kind = TrayEntry::Kind::Action,
                     .id = std::move(id),
                     .text = std::move(text),
                     .checkable = checkable,
                     .checked = checked,
                     .children = {}};
}

TrayEntry separator() { return TrayEntry{.kind = TrayEntry::Kind::Separator}; }
} // namespace

bool operator==(const TrayEntry &a, const TrayEntry &b)
{
    // The children are compared by this same operator, at every depth and with their count, so a
    // check mark that moves inside Location makes the whole menus unequal.
    return a.kind == b.kind && a.id == b.id && a.text == b.text && a.checkable == b.checkable &&
           a.checked == b.checked &&
           std::equal(a.children.cbegin(), a.children.cend(), b.children.cbegin(), b.children.cend());
}

QList<TrayEntry> trayMenu(const TrayState &state)
{
    QList<TrayEntry> locations{action(trayAction::smartLocation, QStringLiteral("Smart Location"), true, !state.selectedId)};
    // An id "tokyo" becomes "location:tokyo"; the colon keeps it apart from Smart Location's plain
    // "location". With nothing selected the comparison is false for each location, and only Smart
    // Location is checked.
    for (const auto &location : state.locations)
        locations << action(trayAction::locationPrefix + location.id, location.name, true, state.selectedId == location.id);

    // After an error the entry offers Connect again; every other status except Disconnected offers
    // Disconnect. The id is "toggle" either way.
    const bool off = state.status == VpnStatus::Disconnected || state.status == VpnStatus::Error;
    return {
        TrayEntry{.kind = TrayEntry::Kind::Label, .text = statusLine(state.status) + QStringLiteral(" · ") + state.selectedName},
        action(trayAction::toggle, off ? QStringLiteral("Connect") : QStringLiteral("Disconnect")),
        separator(),
        TrayEntry{.kind = TrayEntry::Kind::Submenu, .text = QStringLiteral("Location"), .children = locations},
        TrayEntry{.kind = TrayEntry::Kind::Submenu,
                  .text = QStringLiteral("Proxy Mode"),
                  .children = {action(trayAction::smartMode, proxyModeTitle(ProxyMode::Smart), true,
                                      state.proxyMode == ProxyMode::Smart),
                               action(trayAction::secureMode, proxyModeTitle(ProxyMode::Secure), true,
                                      state.proxyMode == ProxyMode::Secure)}},
        separator(),
        action(trayAction::open, QStringLiteral("Open Velmora")),
        action(trayAction::quit, QStringLiteral("Quit")),
    };
}

QString trayToolTip(const TrayState &state)
{
    // Both values go in with one arg() call, so a "%1" inside a location's name stays as it is.
    return QStringLiteral("Velmora · %1 · %2").arg(statusLine(state.status), state.selectedName);
}

} // namespace velmora
