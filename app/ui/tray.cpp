/*
 * Mirrors the controller's state in a system tray icon, its tooltip and its menu, and turns menu
 * clicks back into actions. On each change update() takes a snapshot with trayStateOf(), derives
 * the entries from it, and rebuilds the menu or redraws the icon only if they differ from what is
 * shown. A click carries its entry's id to activate(), which handles opening and quitting itself
 * and leaves the rest to activateTrayEntry(). Without a system tray the menu is still built and
 * kept current; only the icon is absent.
 */
#include "ui/tray.h"

#include "catalogue/catalogue.h"
#include "connection/connection.h"
#include "controller/appcontroller.h"
#include "core/spawn.h"
#include "tunnelsettings/tunnelsettings.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QImage>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>

namespace velmora::ui {

namespace {
QColor stateColour(PowerState state)
{
    // There is no default label, so a compiler that checks switches can point out a state added
    // later.
    switch (state) {
    case PowerState::On:
        return QColor(0x34, 0xC7, 0x59);
    case PowerState::Connecting:
    case PowerState::Reconnecting:
        return QColor(0xFF, 0xB0, 0x20);
    case PowerState::Error:
        return QColor(0xFF, 0x45, 0x3A);
    case PowerState::Off:
        break;
    }
    return QColor(0x8A, 0x8A, 0x8A);
}

// Draws one size of the icon. Off is told by a dimmed logo without a dot; if the logo cannot be
// read, the other states still show their dot on a transparent ground.
QPixmap drawStateIcon(const QString &logoFile, PowerState state, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QImage logo(logoFile);
    if (!logo.isNull()) {
        if (state == PowerState::Off)
            painter.setOpacity(0.45);
        painter.drawImage(QRectF(0, 0, size, size),
                          logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        painter.setOpacity(1.0);
    }
    if (state != PowerState::Off) {
        // The state's dot in the lower right corner, ringed so it stands off the logo.
        const qreal dot = size * 0.42;
        const QRectF rect(size - dot, size - dot, dot, dot);
        painter.setPen(QPen(QColor(0x10, 0x10, 0x10), size / 16.0));
        painter.setBrush(stateColour(state));
        // The pen is centred on the outline, so the circle shrinks by half its width to keep the
        // ring inside the picture. At size 32 the dot's square starts at 18.56, the pen is 2 wide
        // and the inset 1, which puts the ring's outer edge right on the border.
        painter.drawEllipse(rect.adjusted(size / 32.0, size / 32.0, -size / 32.0, -size / 32.0));
    }
    return pixmap;
}
} // namespace

TrayState trayStateOf(const AppController &app)
{
    const Catalogue &catalogue = *app.catalogue();
    TrayState state{.status = app.connection()->status(),
                    .selectedId = catalogue.selectedLocationId(),
                    .selectedName = QStringLiteral("Smart Location"),
                    .locations = {},
                    .proxyMode = app.tunnelSettings()->proxyMode()};
    // The smart name set above stays when the catalogue returns no selected location.
    if (const Location *location = catalogue.selectedLocation())
        state.selectedName = location->name;
    for (const auto &location : catalogue.locations())
        state.locations.append({location->id, location->name});
    return state;
}

// Returns false only for an id it does not know, such as those activate() handles itself. True
// means the action was started, not that it succeeded: the catalogue's selection runs on as a
// coroutine.
bool activateTrayEntry(AppController &app, const QString &id)
{
    if (id == trayAction::toggle) {
        app.connection()->toggle();
    } else if (id == trayAction::smartMode || id == trayAction::secureMode) {
        app.tunnelSettings()->setProxyModeFromUi(id == trayAction::smartMode ? ProxyMode::Smart : ProxyMode::Secure);
    } else if (id == trayAction::smartLocation || id.startsWith(trayAction::locationPrefix)) {
        // Left empty it selects the smart location; otherwise it is what follows the prefix in the
        // entry's id.
        std::optional<QString> location;
        if (id != trayAction::smartLocation)
            location = id.mid(trayAction::locationPrefix.size());
        // As in the picker: the choice is stored, and a running tunnel follows it.
        spawn(app.catalogue()->select(std::move(location)));
    } else {
        return false;
    }
    return true;
}

Tray::Tray(AppController &controller, QWindow *window, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_window(window)
    , m_menu(std::make_unique<QMenu>())
    , m_logoFile(QDir(controller.environment().assetsFolder).filePath(QStringLiteral("brand/logo.png")))
{
    if (available()) {
        m_icon = new QSystemTrayIcon(this);
        // The icon does not take ownership of the menu; m_menu keeps it.
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click toggles the window; a request for the context menu arrives here
            // too, with another reason.
            if (reason == QSystemTrayIcon::Trigger)
                toggleWindow();
        });
    }
    connect(&m_controller, &AppController::changed, this, &Tray::update);
    // No change signal may have come yet, so the menu and icon are filled once by hand.
    update();
}

Tray::~Tray() = default;

bool Tray::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::show()
{
    if (m_icon)
        m_icon->show();
}

QString Tray::toolTip() const { return trayToolTip(trayStateOf(m_controller)); }

QIcon Tray::stateIcon(PowerState state, const QString &logoFile)
{
    QIcon icon;
    // Several sizes are drawn so that the desktop can pick a near one instead of scaling a single
    // picture, which would blur the thin ring.
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawStateIcon(logoFile, state, size));
    return icon;
}

void Tray::update()
{
    const TrayState state = trayStateOf(m_controller);
    const QList<TrayEntry> entries = trayMenu(state);
    // Comparing both ranges to their ends also catches a list that only grew or shrank. Skipping
    // equal lists keeps a menu that may be open from being replaced for nothing.
    if (!std::equal(entries.cbegin(), entries.cend(), m_entries.cbegin(), m_entries.cend()))
        rebuildMenu(entries);
    const PowerState iconState = powerStateFor(state.status);
    if (m_icon) {
        // m_iconSet covers the first pass, when the state may equal m_iconState's initial value
        // although no icon has been set.
        if (!m_iconSet || iconState != m_iconState)
            m_icon->setIcon(stateIcon(iconState, m_logoFile));
        m_icon->setToolTip(trayToolTip(state));
    }
    m_iconState = iconState;
    m_iconSet = true;
}

void Tray::rebuildMenu(const QList<TrayEntry> &entries)
{
    m_entries = entries;
    // The old entries go later: the one chosen may be what changed the state, and it is still
    // delivering its click. (clear() would delete it at once, under its own signal.)
    for (QAction *old : m_menu->actions()) {
        // Takes the entry out of the menu at once without deleting it, so action() no longer finds
        // it.
        m_menu->removeAction(old);
        // A submenu's entry in its parent belongs to the submenu, so the submenu is what has to be
        // deleted.
        if (QMenu *submenu = old->menu())
            submenu->deleteLater(); // with its own actions
        else
            old->deleteLater();
    }
    // A lambda cannot call itself by name, so it receives itself as `self`. The recursion also
    // needs the written return type, as it could not be deduced while the body is still being
    // compiled.
    const auto fill = [this](QMenu *menu, const QList<TrayEntry> &list, const auto &self) -> void {
        // One group for each menu level, made at its first checkable entry. Groups are exclusive
        // by default, so checkable entries on the same level exclude each other even across a
        // separator, while those in a submenu stay independent of their parent's.
        QActionGroup *group = nullptr;
        for (const TrayEntry &entry : list) {
            switch (entry.kind) {
            case TrayEntry::Kind::Separator:
                menu->addSeparator();
                break;
            case TrayEntry::Kind::Label:
                menu->addAction(entry.text)->setEnabled(false);
                break;
            case TrayEntry::Kind::Submenu:
                self(menu->addMenu(entry.text), entry.children, self);
                break;
            case TrayEntry::Kind::Action: {
                QAction *action = menu->addAction(entry.text);
                // The key by which action() finds the entry again.
                action->setObjectName(entry.id);
                if (entry.checkable) {
                    if (!group)
                        group = new QActionGroup(menu);
                    action->setCheckable(true);
                    action->setChecked(entry.checked);
                    group->addAction(action);
                }
                // triggered, unlike toggled, is not sent by setChecked(), so filling the menu sets
                // nothing off. The id is captured by value because the list it comes from may be
                // replaced before the click.
                connect(action, &QAction::triggered, this, [this, id = entry.id] { activate(id); });
                break;
            }
            }
        }
    };
    fill(m_menu.get(), entries, fill);
}

// Searches depth first and returns null when no entry has the id. An entry that opens a submenu is
// searched through but never returned itself.
QAction *Tray::action(const QString &id) const
{
    // Among the entries shown (old ones may still wait for their deletion).
    const auto find = [&id](const QMenu *menu, const auto &self) -> QAction * {
        for (QAction *action : menu->actions()) {
            if (action->menu()) {
                if (QAction *found = self(action->menu(), self))
                    return found;
            } else if (action->objectName() == id) {
                return action;
            }
        }
        return nullptr;
    };
    return find(m_menu.get(), find);
}

void Tray::activate(const QString &id)
{
    if (id == trayAction::open) {
        showWindow();
    } else if (id == trayAction::quit) {
        // Disconnecting may take a while; a second click on quit meanwhile must not start it
        // again.
        if (m_quitting)
            return;
        m_quitting = true;
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle.
        quitAfterDisconnecting();
    } else {
        activateTrayEntry(m_controller, id);
    }
}

QCoro::Task<> Tray::quitAfterDisconnecting()
{
    // The tray may be destroyed while the controller prepares, and the signal must not be sent
    // from a dead object. Ending the program is left to whoever receives quitRequested().
    const QPointer<Tray> self(this);
    co_await m_controller.prepareToQuit();
    if (self)
        Q_EMIT quitRequested();
}

void Tray::toggleWindow()
{
    // A window that is visible but not active is brought forward rather than hidden.
    if (m_window && m_window->isVisible() && m_window->isActive())
        m_window->hide();
    else
        showWindow();
}

void Tray::showWindow()
{
    if (!m_window)
        return;
    // Clears only the minimised bit, so a window that was also maximised comes back maximised.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    // show() does nothing for a window already visible behind others, hence the raise and the
    // request for focus.
    m_window->raise();
    m_window->requestActivate();
}

} // namespace velmora::ui
