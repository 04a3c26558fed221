#pragma once

#include "controller/appenvironment.h"
#include "core/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class Account;
class Catalogue;
class Connection;
class Desktop;
class ProtocolProber;
class Support;
class SplitAppsEditor;
class TunnelSettings;
class UserRules;

// Where Velmora's parts meet, and nothing more: it constructs one object per feature (the
// connection, the protocol prober, the tunnel settings, the catalogue of locations, the
// account, the rules, support, split tunnelling's editor, the desktop), restores them in
// order and wires them together with signals and handed-in functions; no feature knows
// another. Screens and velmora-cli call the features themselves. Every change of any
// feature is followed by changed(), emitted synchronously, so listeners run in the order
// they connected.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool restored READ isRestored NOTIFY changed)
    Q_PROPERTY(bool onboarded READ onboarded NOTIFY changed)
    Q_PROPERTY(QString assetsUrl READ assetsUrl CONSTANT)

public:
    explicit AppController(AppEnvironment environment, QObject *parent = nullptr);
    ~AppController() override;

    // The process's one controller, installed by the host (or velmora-cli) at start; the
    // screens' singletons hand out its features.
    static AppController *global();
    static void setGlobal(AppController *controller);

    const AppEnvironment &environment() const { return m_env; }

    // Loads everything the screens need, in order; completes before any screen is shown.
    QCoro::Task<> restore();
    // Completes when the account refresh and rule synchronisation that restore() started in
    // the background have ended (at once when there are none): for a caller that ends soon
    // after restoring.
    QCoro::Task<> restoreRefreshDone();
    bool isRestored() const { return m_restored; }

    // Onboarding, shown until it has been completed once: marks it done, stores it, notifies.
    bool onboarded() const { return m_onboarded; }
    QCoro::Task<> completeOnboarding();
    Q_INVOKABLE void completeOnboardingFromUi();

    // After restore: connects with the stored choices when "Connect when Velmora starts" is
    // on, and tells the outcome in a notification. Whether it tried.
    QCoro::Task<bool> connectOnStartIfAsked();
    // A tunnel an earlier Velmora of this profile left running is shown as the connection.
    QCoro::Task<bool> adoptLeftRunning();
    // Quitting: disconnects first (which puts the desktop proxy back).
    QCoro::Task<> prepareToQuit();

    // The features, each a child of the controller.
    Connection *connection() const { return m_connection; }
    ProtocolProber *prober() const { return m_prober; }
    TunnelSettings *tunnelSettings() const { return m_tunnelSettings; }
    Catalogue *catalogue() const { return m_catalogue; }
    Account *account() const { return m_account; }
    UserRules *userRules() const { return m_rules; }
    Support *support() const { return m_support; }
    SplitAppsEditor *splitAppsEditor() const { return m_splitAppsEditor; }
    Desktop *desktop() const { return m_desktop; }
    Preferences *preferences() const { return m_preferences.get(); }

Q_SIGNALS:
    // The one change notification: any feature changed.
    void changed();
    // Something to tell the user once, which is no part of the state (the window shows it
    // as a toast, velmora-cli prints it): a settings write that failed, a refused change.
    void userMessage(const QString &text);
    // Once, when restore has made the state complete (isRestored() turns true). A waiter
    // awaits this rather than changed(), which may come twice before it resumes.
    void stateRestored();

private:
    // Reads a secure key, moving a value an older release left in the settings file.
    QCoro::Task<std::optional<QString>> readSecureKey(const SettingKey &key);
    QCoro::Task<> refreshAfterRestore();
    QString assetsUrl() const;

    AppEnvironment m_env;
    bool m_restored = false;
    std::optional<QCoro::Task<>> m_restoreRefresh;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<platform::NetworkWatch> m_networkWatch;
    bool m_onboarded = false;

    // The features: children, living as long as the controller.
    Connection *m_connection;
    ProtocolProber *m_prober;
    TunnelSettings *m_tunnelSettings;
    Catalogue *m_catalogue;
    Account *m_account;
    UserRules *m_rules;
    Support *m_support;
    SplitAppsEditor *m_splitAppsEditor;
    Desktop *m_desktop;
};

} // namespace velmora
