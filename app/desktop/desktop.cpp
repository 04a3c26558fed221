/*
 * Keeps the desktop switches in memory, writes their changes to the preferences and decides
 * whether a notification is shown. restore() has to run before a switch is changed, because
 * store() writes through the pointer taken there. A switch flipped on a screen goes through
 * telling(), which awaits the setter's task and turns a Failure into userMessage().
 */
#include "desktop/desktop.h"

#include "core/failure.h"
#include "core/spawn.h"
#include "core/settingkeys.h"

#include <QPointer>

namespace velmora {

Desktop::Desktop(StartAtLoginWriter startAtLoginWriter, std::shared_ptr<Notifier> notifier, QObject *parent)
    : QObject(parent)
    , m_startAtLoginWriter(std::move(startAtLoginWriter))
    , m_notifier(std::move(notifier))
{
}

void Desktop::restore(Preferences *preferences)
{
    // Kept but not owned: the preferences must outlive the changes made here.
    m_preferences = preferences;
    // The fallbacks repeat the defaultValue of each key in settingkeys.h, so change both together.
    m_startAtLogin = preferences->getBool(keys::startAtLogin).value_or(false);
    m_connectOnStart = preferences->getBool(keys::connectOnStart).value_or(false);
    m_keepInTray = preferences->getBool(keys::keepInTray).value_or(true);
    m_notifications = preferences->getBool(keys::notifications).value_or(true);
    m_trayNoticeShown = preferences->getBool(keys::trayNoticeShown).value_or(false);
}

QCoro::Task<bool> Desktop::store(bool &field, bool value, const SettingKey &key)
{
    if (field == value)
        co_return false;
    // Set and announced before the write, so a second call with the same value during the write
    // returns false at once. `key` is held by reference across the wait, which works because the
    // keys are constants that live as long as the program.
    field = value;
    Q_EMIT changed();
    co_await bestEffort(m_preferences->setBool(key, value));
    co_return true;
}

QCoro::Task<bool> Desktop::setStartAtLogin(bool enabled)
{
    // Written again even when the setting says so already: the entry may have been removed
    // (or the program moved) since.
    QString error;
    // A missing writer and one that fails without a reason both read "not supported here". The
    // throw happens inside the coroutine, so it reaches whoever awaits the task.
    if (!m_startAtLoginWriter || !m_startAtLoginWriter(enabled, &error))
        throw Failure(QStringLiteral("Could not change the start at login: %1")
                          .arg(error.isEmpty() ? QStringLiteral("not supported here") : error));
    co_return co_await store(m_startAtLogin, enabled, keys::startAtLogin);
}

QCoro::Task<bool> Desktop::setConnectOnStart(bool enabled)
{
    co_return co_await store(m_connectOnStart, enabled, keys::connectOnStart);
}

QCoro::Task<bool> Desktop::setKeepInTray(bool enabled) { co_return co_await store(m_keepInTray, enabled, keys::keepInTray); }

QCoro::Task<bool> Desktop::setNotifications(bool enabled)
{
    co_return co_await store(m_notifications, enabled, keys::notifications);
}

void Desktop::setTrayAvailable(bool available)
{
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    Q_EMIT changed();
}

bool Desktop::notify(const QString &title, const QString &body)
{
    if (!m_notifications || m_windowActive || !m_notifier)
        return false;
    m_notifier->notify(title, body);
    return true;
}

QCoro::Task<> Desktop::closedToTray()
{
    if (m_trayNoticeShown)
        co_return;
    // Set before the write is awaited, so closing again meanwhile shows no second notice.
    m_trayNoticeShown = true;
    // Told even with notifications off: it answers the user's own click on close.
    if (m_notifier)
        m_notifier->notify(QStringLiteral("Velmora is still running"),
                           QStringLiteral("It stays in the tray, and so does the tunnel. Quit it from the tray's menu."));
    co_await bestEffort(m_preferences->setBool(keys::trayNoticeShown, true));
}

void Desktop::telling(QCoro::Task<bool> change)
{
    // The desktop may be destroyed while the change is awaited; the QPointer is then null and the
    // refusal is dropped. Exceptions other than Failure pass through to spawn(), which logs them.
    spawn([](QPointer<Desktop> desktop, QCoro::Task<bool> running) -> QCoro::Task<> {
        QString refusal;
        try {
            co_await std::move(running);
        } catch (const Failure &failure) {
            refusal = failure.message();
        }
        if (desktop && !refusal.isEmpty())
            Q_EMIT desktop->userMessage(refusal);
    }(this, std::move(change)));
}

void Desktop::setStartAtLoginFromUi(bool enabled) { telling(setStartAtLogin(enabled)); }
void Desktop::setConnectOnStartFromUi(bool enabled) { telling(setConnectOnStart(enabled)); }
void Desktop::setKeepInTrayFromUi(bool enabled) { telling(setKeepInTray(enabled)); }
void Desktop::setNotificationsFromUi(bool enabled) { telling(setNotifications(enabled)); }

} // namespace velmora
