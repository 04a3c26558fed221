#pragma once

#include "controller/appenvironment.h"
#include "core/enums.h"
#include "core/location.h"
#include "core/preferences.h"
#include "probes/probes.h"
#include "rules/presets.h"
#include "rules/rule.h"
#include "controller/uitask.h"
#include "desktop/traymenu.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJSEngine>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QTimer;

namespace velmora {

class Account;
class ApiError;
class Catalogue;
class Connection;
class Desktop;
class ProtocolProber;
class Support;
class SplitAppsEditor;
class SubscriptionFetcher;
struct ImportReading;
struct Subscription;
struct SubscriptionAnswer;
class TunnelSettings;
class UserRules;

// What an import did: how many locations it now holds, and the links it left out.
struct ImportOutcome {
    int locations = 0;
    QString skipped; // "1 link skipped: transport kcp is not supported", or empty
    // "Imported 3 location(s)", followed by what was skipped.
    QString message() const
    {
        const QString imported = QStringLiteral("Imported %1 location(s)").arg(locations);
        return skipped.isEmpty() ? imported : imported + QStringLiteral(" · ") + skipped;
    }
};

// The one owner of Velmora's state, and where its parts meet: it owns one object per
// feature (the connection, the catalogue of locations, the protocol prober, the tunnel
// settings, the rules), restores them in order and wires them together; no feature knows
// another. Screens reach each feature through its own singleton and call the operations
// here. Every change of any feature is followed by changed() (notifyListeners), emitted
// synchronously, so listeners run in the order they connected.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool restored READ isRestored NOTIFY changed)
    Q_PROPERTY(bool onboarded READ onboarded NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(QString assetsUrl READ assetsUrl CONSTANT)
    // The line under the status: the elapsed time while connected (every second, without a
    // whole notification), else the selection.
    Q_PROPERTY(QString statusSubLine READ statusSubLineText NOTIFY statusSubLineChanged)

public:
    explicit AppController(AppEnvironment environment, QObject *parent = nullptr);
    ~AppController() override;

    // The process's one controller, installed by the host (or velmora-cli) at start.
    static AppController *global();
    static void setGlobal(AppController *controller);

    const AppEnvironment &environment() const { return m_env; }

    // Loads everything the screens need; completes before any screen is shown.
    QCoro::Task<> restore();
    // Completes when the account refresh and rule synchronisation that restore() started in
    // the background have ended (at once when there are none): for a caller that ends soon
    // after restoring.
    QCoro::Task<> restoreRefreshDone();
    bool isRestored() const { return m_restored; }

    void notifyListeners();

    // Marks onboarding done, stores it and notifies.
    QCoro::Task<> completeOnboarding();
    Q_INVOKABLE void completeOnboardingFromUi();

    // The screens' entry points: each starts its operation and returns at once.
    Q_INVOKABLE void toggleConnectionFromUi();
    Q_INVOKABLE void runProtocolTestFromUi();
    // The import dialog's first text: the clipboard's, untouched, unless it is blank.
    Q_INVOKABLE QString importPrefill() const;
    // Imports and resolves to {ok, message}: the message to show either way. A text that is
    // one http(s):// address is a subscription (importSubscription), any other a paste.
    Q_INVOKABLE UiTask importFromUi(const QString &text);
    // The location picker's subscription menu: "Update subscription" resolves to {ok,
    // message}; "Update automatically" is stored.
    Q_INVOKABLE UiTask updateSubscriptionFromUi();
    Q_INVOKABLE void setSubscriptionAutoUpdateFromUi(bool enabled);

    // The account screens' entry points. Each resolves to {ok, message, code}: `message` the
    // failure's text to show, `code` the backend's error code ("device_limit", …) or "".
    Q_INVOKABLE UiTask requestCodeFromUi(const QString &email);
    Q_INVOKABLE UiTask completeSignInFromUi(const QString &code);
    Q_INVOKABLE UiTask signOutFromUi();
    Q_INVOKABLE UiTask removeDeviceFromUi(const QString &id);
    Q_INVOKABLE UiTask setDeviceLockedFromUi(const QString &id, bool locked);
    Q_INVOKABLE void loadDevicesFromUi();
    Q_INVOKABLE void cancelDeviceLimitFromUi();
    // The account screen's own count of the account's devices: resolves to it, or -1.
    Q_INVOKABLE UiTask countDevicesFromUi();

    // The rules screens' entry points. The editor's save: `id` empty for a new rule, `type`
    // and `action` by their stored names; resolves to {ok, message} with the text to show
    // under the field (a value's error, "That rule already exists", the limit).
    Q_INVOKABLE UiTask saveRuleFromUi(const QString &id, const QString &type, const QString &value, const QString &action);
    Q_INVOKABLE void deleteRuleFromUi(const QString &id);
    Q_INVOKABLE void setRuleEnabledFromUi(const QString &id, bool enabled);
    // Resolves to {ok, message}: «Added 4 Netflix rules → Proxy».
    Q_INVOKABLE UiTask addPresetFromUi(int index);
    Q_INVOKABLE void syncRulesFromUi();

    // The split tunnelling screen opens: its editor starts from the stored mode and
    // applications and loads the list; returns the opening's number for SplitApps.close().
    Q_INVOKABLE int openSplitTunnellingFromUi();
    // Settings and the Proxy Mode screen.
    Q_INVOKABLE void setProxyModeFromUi(velmora::ProxyMode mode);
    Q_INVOKABLE void setIpv6FromUi(bool enabled);
    // The General settings; a refused change shows its reason as a message.
    Q_INVOKABLE void setStartAtLoginFromUi(bool enabled);
    Q_INVOKABLE void setConnectOnStartFromUi(bool enabled);
    Q_INVOKABLE void setKeepInTrayFromUi(bool enabled);
    Q_INVOKABLE void setNotificationsFromUi(bool enabled);
    // A help sheet's content: {title, paragraphs, example}; empty for an unknown key.
    Q_INVOKABLE QVariantMap helpTopic(const QString &key) const;
    Q_INVOKABLE QString helpTooltip(const QString &key) const;

    // Support. Each resolves to {ok, message}: the e-mail opens, or ok false with the message
    // that names the address; the live chat opens, or ok false (the screen shows the Live chat
    // screen instead); the logs are on the clipboard, or ok false with "Could not share logs: …".
    Q_INVOKABLE UiTask emailSupportFromUi();
    Q_INVOKABLE UiTask openLiveChatFromUi();
    Q_INVOKABLE UiTask sendLogsFromUi();
    // The logs screen: resolves to {ok, message} with the log's text as message ("" when empty,
    // ok false with "Could not read logs: …" when it cannot be read).
    Q_INVOKABLE UiTask readLogsFromUi();
    // The logs screen's Copy: the status, the probe results and `shownText` on the clipboard.
    // Whether there was a clipboard to put them on.
    Q_INVOKABLE bool copyLogs(const QString &shownText);
    // What copyLogs puts on the clipboard.
    QString logsForCopy(const QString &shownText) const;

    // Replaces the imported locations with those of `text` and stores the text; returns how
    // many locations it gave. Throws Failure when the text gives none, is a malformed
    // configuration, or cannot be stored (then nothing changes).
    QCoro::Task<ImportOutcome> importServerText(QString text);
    // Uses the locations of `text` in place of the imported ones until the process ends,
    // without storing anything (for a machine without a keyring). Throws like the import.
    int useServerTextForThisRun(const QString &text);

    // Subscriptions: an https:// address whose answer (links, base64 of links, or a
    // configuration) is imported as a paste would be. Fetched through the tunnel's local
    // proxy while a local-proxy tunnel is up, else directly. The text is kept as `imported`,
    // the address with its last Subscription-Userinfo and update time as `subscription`; a
    // paste (importServerText) forgets the subscription.
    // Imports `address`: how many locations it gave and the links it left out. Throws Failure
    // "Subscription not imported: " and the reason (nothing changes then), or the keyring's
    // own failure.
    QCoro::Task<ImportOutcome> importSubscription(QString address);
    // Fetches the stored subscription again and imports it as importSubscription does. Throws
    // Failure "Subscription not updated: " and the reason (an answer without servers is one);
    // the locations and the stored text stay as they were.
    QCoro::Task<ImportOutcome> updateSubscription();
    // Fetches `address` and uses its locations until the process ends, storing nothing (for a
    // machine without a keyring). Throws like importSubscription.
    QCoro::Task<int> useSubscriptionForThisRun(QString address);
    // The automatic update: when it is on and the last update is 12 hours old (or an hour
    // after a failed automatic one), updates; a failure is told as a userMessage. Whether it
    // tried.
    QCoro::Task<bool> updateSubscriptionIfDue();
    // Starts the automatic updates of a running Velmora: one now when due, then a look every
    // ten minutes (the wall clock decides, so a computer waking from sleep catches up).
    void startSubscriptionUpdates();
    QCoro::Task<> setSubscriptionAutoUpdate(bool enabled);
    // Fetches subscriptions; tests set its limits.
    SubscriptionFetcher *subscriptionFetcher() const { return m_subscriptionFetcher; }

    // Connects, or disconnects (cancels) when connected or connecting.
    QCoro::Task<> toggleConnection();
    // Stops the tunnel and returns to disconnected.
    QCoro::Task<> disconnect();
    // When connected: disconnect, then connect again with the current settings.
    QCoro::Task<> reconnectIfConnected();
    // The picked location (none: automatic choice), stored; it does not reconnect by itself.
    QCoro::Task<> selectLocation(std::optional<QString> id);
    // The protocol for one location, stored; a running tunnel reconnects with it.
    QCoro::Task<> setProtocolChoice(QString locationId, QString key);
    QCoro::Task<> setProxyMode(ProxyMode mode);
    QCoro::Task<> setIpv6(bool enabled);
    QCoro::Task<> setSplitTunnelling(SplitMode mode, QStringList apps);
    // Throws Failure when the system refuses the start at login (nothing changes then).
    QCoro::Task<> setStartAtLogin(bool enabled);
    QCoro::Task<> setConnectOnStart(bool enabled);
    QCoro::Task<> setKeepInTray(bool enabled);
    QCoro::Task<> setNotifications(bool enabled);

    // After restore: connects with the stored choices when "Connect when Velmora starts" is
    // on, and tells the outcome in a notification. Whether it tried.
    QCoro::Task<bool> connectOnStartIfAsked();

    // The tray: its menu and tooltip from the state, and what its entries do. "open" and
    // "quit" are the window's; activateTrayEntry does the rest and tells whether it knew `id`.
    TrayState trayState() const;
    bool activateTrayEntry(const QString &id);
    // Quitting: disconnects first (which puts the desktop proxy back) and waits for the
    // settings to be written.
    QCoro::Task<> prepareToQuit();

    // Sends one HTTPS request through every active endpoint's own local proxy, shows each
    // result as it comes and ends with a verdict in statusMessage. A new test (or a
    // disconnect) aborts a running one: only the newest writes results and a verdict.
    QCoro::Task<> runProtocolTest();
    // Times a TCP connection to every location's first endpoint (latencyMs; -1 on failure).
    QCoro::Task<> measureLatencies();

    // Sign-in and session. requestCode and completeSignIn throw ApiError (or Failure when the
    // session cannot be stored); a device-limit refusal enters the device-limit state first.
    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> completeSignIn(QString code);
    // The account configuration fetched and applied; a 401 signs out here. Never fails.
    QCoro::Task<> refreshAccount();
    // Ends the session here (and at the backend unless `skipServer`). Never fails.
    QCoro::Task<> signOut(bool skipServer = false);
    void enterDeviceLimit(const ApiError &error);
    void cancelDeviceLimit();
    QCoro::Task<bool> resumeAfterLimit();
    // Devices: loadDevices never fails; the other two throw when the backend refuses.
    QCoro::Task<> loadDevices();
    QCoro::Task<> removeDevice(QString id);
    QCoro::Task<> setDeviceLocked(QString id, bool locked);

    // Rules. saveRule returns the refusal text of a new rule beyond the limit; each change is
    // stored, notified, applied to a connected tunnel and then synchronised.
    QCoro::Task<std::optional<QString>> saveRule(Rule rule);
    // The editor's save of a typed value: `id` none for a new rule. The value normalised,
    // then refused with the value's error, "That rule already exists" or the limit text;
    // otherwise saved as saveRule does. The saved rule's id, or the refusal.
    struct TypedRuleSave {
        QString id;
        std::optional<QString> refusal;
    };
    QCoro::Task<TypedRuleSave> saveTypedRule(std::optional<QString> id, RuleType type, QString value, RuleAction action);
    QCoro::Task<> deleteRule(QString id);
    QCoro::Task<> setRuleEnabled(Rule rule, bool enabled);
    // How many of the preset's values became rules.
    QCoro::Task<int> addPresetRules(RulePreset preset);
    // One synchronisation with the account when signed in and none runs. Never fails.
    QCoro::Task<> syncRulesNow();
    const QList<Rule> &rules() const;

    // The features, each a child of the controller.
    Connection *connection() const { return m_connection; }
    Catalogue *catalogue() const { return m_catalogue; }
    ProtocolProber *prober() const { return m_prober; }
    TunnelSettings *tunnelSettings() const { return m_tunnelSettings; }
    UserRules *userRules() const { return m_rules; }
    Account *account() const { return m_account; }
    Support *support() const { return m_support; }
    SplitAppsEditor *splitAppsEditor() const { return m_splitAppsEditor; }
    Desktop *desktop() const { return m_desktop; }

    // Sets `accountLocations` from an account configuration; throws Failure when its
    // `servers` are malformed, leaving them as they were. The caller rebuilds and notifies.
    void applyAccountServers(const Json &accountConfig);
    // `locations` from the account and imported locations; the caller notifies.
    void rebuildLocations();
    // The locations a connection draws its endpoints from.
    LocationList candidateLocations() const;

    // Fields, read from the features that hold them.
    Preferences *preferences() const { return m_preferences.get(); }
    bool onboarded() const { return m_onboarded; }
    const LocationList &locations() const;
    const std::optional<QString> &selectedLocationId() const;
    const Location *selectedLocation() const;
    const QMap<QString, QString> &protocolChoice() const;
    const LocationList &importedLocations() const;
    const LocationList &accountLocations() const;
    const LocationList &catalogueLocations() const;
    VpnStatus status() const;
    PowerState powerState() const { return powerStateFor(status()); }
    const QString &statusMessage() const;
    const std::optional<QDateTime> &connectedSince() const;
    const QList<Endpoint> &activeEndpoints() const;
    const ProbeResults &probeResults() const;
    bool probing() const;
    ProxyMode proxyMode() const;
    bool ipv6() const;
    SplitMode splitMode() const;
    const QSet<QString> &splitApps() const;
    qint64 deviceLimit() const;
    const std::optional<QString> &email() const;
    bool isSignedIn() const;

Q_SIGNALS:
    // The one change notification: emitted by notifyListeners().
    void changed();
    // Something to tell the user once, which is no part of the state (the window shows it
    // as a toast, velmora-cli prints it): a settings write that failed.
    void userMessage(const QString &text);
    // The status sub-line changed: with every notification, and every second while connected.
    void statusSubLineChanged();
    // Once, when restore has made the state complete (isRestored() turns true). A waiter
    // awaits this rather than changed(), which may come twice before it resumes.
    void stateRestored();

private:
    // Reads a secure key, moving a value an older release left in the settings file.
    QCoro::Task<std::optional<QString>> readSecureKey(const SettingKey &key);

    QString assetsUrl() const;
    QString statusSubLineText() const;
    QCoro::Task<QVariantMap> importForUi(QString text);
    QCoro::Task<QVariantMap> updateSubscriptionForUi();
    // The subscription at `address` fetched (through the tunnel's local proxy when a
    // local-proxy tunnel is up, else directly) and read like a paste. Throws Failure:
    // `failing` and the reason (also "cancelled" when the controller went meanwhile).
    struct FetchedSubscription;
    QCoro::Task<FetchedSubscription> fetchSubscription(QString address, QString failing);
    // Stores a subscription's text and record, then shows its servers.
    QCoro::Task<ImportOutcome> keepSubscription(QString text, Subscription subscription, ImportReading imported);
    QCoro::Task<QVariantMap> forUi(QCoro::Task<> operation);
    // Hands an operation's result to the screen that started it, through the engine that shows it.
    template<typename T>
    UiTask toUi(QCoro::Task<T> &&result)
    {
        return UiTask(std::move(result), qjsEngine(this));
    }
    QCoro::Task<> afterRulesChanged();
    QCoro::Task<> refreshAfterRestore();
    // The tray's choice of a location: stored, and a running tunnel moved to it.
    QCoro::Task<> moveToLocation(std::optional<QString> id);
    QCoro::Task<QVariantMap> saveRuleForUi(QString id, QString type, QString value, QString action);
    QCoro::Task<QVariantMap> addPresetForUi(int index);
    QString connectivityCheckUrl() const;

    AppEnvironment m_env;
    bool m_restored = false;
    std::optional<QCoro::Task<>> m_restoreRefresh;
    std::unique_ptr<Preferences> m_preferences;
    bool m_onboarded = false;

    // The features: children, living as long as the controller.
    Connection *m_connection;
    Catalogue *m_catalogue;
    ProtocolProber *m_prober;
    TunnelSettings *m_tunnelSettings;
    UserRules *m_rules;
    Account *m_account;
    Support *m_support;
    SplitAppsEditor *m_splitAppsEditor;
    Desktop *m_desktop;
    SubscriptionFetcher *m_subscriptionFetcher;
    // Bumped by every import: an update whose answer comes after another import drops it.
    quint64 m_importGeneration = 0;
    std::optional<QDateTime> m_subscriptionFailedAt; // the last failed automatic update
    QTimer *m_subscriptionSchedule = nullptr;
};

} // namespace velmora
