#pragma once

#include "core/preferences.h"
#include "core/services.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

// Velmora's life on the desktop: starting at login, connecting when it starts, staying in
// the tray when the window closes, and the notifications it shows. The settings are kept in
// the preferences; the window tells whether it has the focus and whether a tray exists.
class Desktop : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY changed)
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY changed)
    Q_PROPERTY(bool keepInTray READ keepInTray NOTIFY changed)
    Q_PROPERTY(bool notifications READ notifications NOTIFY changed)
    // Whether the desktop shows a tray (the window tells at start); without one, closing the
    // window ends Velmora's window as before and the tray setting does not show.
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY changed)

public:
    // Registers (true) or removes (false) the start at login; false with the reason on failure.
    using StartAtLoginWriter = std::function<bool(bool enabled, QString *error)>;

    Desktop(StartAtLoginWriter startAtLoginWriter, std::shared_ptr<Notifier> notifier, QObject *parent = nullptr);

    // Takes the stored values and the store for later changes, without notifying.
    void restore(Preferences *preferences);

    // Each stores its value and tells whether it changed. setStartAtLogin registers the start
    // first and throws Failure when the system refuses (nothing is stored then).
    QCoro::Task<bool> setStartAtLogin(bool enabled);
    QCoro::Task<bool> setConnectOnStart(bool enabled);
    QCoro::Task<bool> setKeepInTray(bool enabled);
    QCoro::Task<bool> setNotifications(bool enabled);
    // The General settings' switches; a refused change is told by userMessage().
    Q_INVOKABLE void setStartAtLoginFromUi(bool enabled);
    Q_INVOKABLE void setConnectOnStartFromUi(bool enabled);
    Q_INVOKABLE void setKeepInTrayFromUi(bool enabled);
    Q_INVOKABLE void setNotificationsFromUi(bool enabled);

    bool startAtLogin() const { return m_startAtLogin; }
    bool connectOnStart() const { return m_connectOnStart; }
    bool keepInTray() const { return m_keepInTray; }
    bool notifications() const { return m_notifications; }
    bool trayAvailable() const { return m_trayAvailable; }

    void setTrayAvailable(bool available);
    // The window has the focus: the user sees what a notification would say.
    void setWindowActive(bool active) { m_windowActive = active; }
    bool windowActive() const { return m_windowActive; }

    // Shows a notification unless they are switched off or the window has the focus;
    // whether it was shown.
    bool notify(const QString &title, const QString &body);
    // Closing the window keeps Velmora in the tray: whether to close into the tray now.
    bool closesToTray() const { return m_trayAvailable && m_keepInTray; }
    // The window closed into the tray: the first time ever, a notification says so.
    QCoro::Task<> closedToTray();

Q_SIGNALS:
    void changed();
    // Something to tell the user once: a change the system refused.
    void userMessage(const QString &text);

private:
    // Runs a change of a switch, its refusal told as a userMessage.
    void telling(QCoro::Task<bool> change);
    QCoro::Task<bool> store(bool &field, bool value, const SettingKey &key);

    StartAtLoginWriter m_startAtLoginWriter;
    std::shared_ptr<Notifier> m_notifier;
    Preferences *m_preferences = nullptr;
    bool m_startAtLogin = false;
    bool m_connectOnStart = false;
    bool m_keepInTray = true;
    bool m_notifications = true;
    bool m_trayNoticeShown = false;
    bool m_trayAvailable = false;
    bool m_windowActive = false;
};

} // namespace velmora
