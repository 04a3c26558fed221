#pragma once

#include "core/enums.h"
#include "desktop/traymenu.h"

#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace velmora {

class AppController;

namespace ui {

// The tray's menu and tooltip from the state of `app`'s features.
TrayState trayStateOf(const AppController &app);
// What the tray's entries do ("open" and "quit" are the window's); whether `id` was known.
bool activateTrayEntry(AppController &app, const QString &id);

// The tray icon and its menu: an icon per tunnel state, a tooltip with the status and the
// location, and the menu of trayMenu(), kept up to date with the controller. A left click
// shows or hides the window; "Open Velmora" brings it forward; "Quit" disconnects first and
// then quits. Needs a QApplication. The menu exists also where no tray does (the icon then
// never shows), so it can be looked at and used without one.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(AppController &controller, QWindow *window, QObject *parent = nullptr);
    ~Tray() override;

    // Whether the desktop shows a tray.
    static bool available();
    // Shows the icon where a tray exists.
    void show();

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }
    QString toolTip() const;
    PowerState iconState() const { return m_iconState; }
    // The menu's action that does `id` (trayAction ids), or null.
    QAction *action(const QString &id) const;

    // The window shown and brought forward, or hidden when it is in front.
    void toggleWindow();
    void showWindow();

    // The icon of each state, drawn from the logo: faint when off, with a coloured dot otherwise.
    static QIcon stateIcon(PowerState state, const QString &logoFile);

Q_SIGNALS:
    // Quit was chosen and the tunnel has stopped: the application may end.
    void quitRequested();

private:
    void update();
    void rebuildMenu(const QList<TrayEntry> &entries);
    void activate(const QString &id);
    QCoro::Task<> quitAfterDisconnecting();

    AppController &m_controller;
    QPointer<QWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    QString m_logoFile;
    QSystemTrayIcon *m_icon = nullptr;
    QList<TrayEntry> m_entries;
    PowerState m_iconState = PowerState::Off;
    bool m_iconSet = false;
    bool m_quitting = false;
};

} // namespace ui
} // namespace velmora
