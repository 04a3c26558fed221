#pragma once

#include "controller/appenvironment.h"
#include "core/enums.h"
#include "core/location.h"
#include "core/preferences.h"
#include "probes/probes.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class ProtocolProber;
class TunnelSettings;

// The one owner of Velmora's state. Screens read its fields and call its operations;
// every change is followed by notifyListeners(), which emits changed() synchronously,
// so listeners run in the order they connected.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool restored READ isRestored NOTIFY changed)
    Q_PROPERTY(bool onboarded READ onboarded NOTIFY changed)
    Q_PROPERTY(velmora::VpnStatus status READ status NOTIFY changed)
    Q_PROPERTY(velmora::PowerState powerState READ powerState NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitleText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(QString selectionLabel READ selectionLabelText NOTIFY changed)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(QString assetsUrl READ assetsUrl CONSTANT)
    // What the home screen shows, derived from the fields above.
    // Changes every second while connected (the elapsed time) without a whole notification.
    Q_PROPERTY(QString statusSubLine READ statusSubLineText NOTIFY statusSubLineChanged)
    Q_PROPERTY(velmora::Tone statusMessageTone READ statusMessageToneValue NOTIFY changed)
    Q_PROPERTY(QString serverBadge READ serverBadgeText NOTIFY changed)
    Q_PROPERTY(QString serverCardSubLine READ serverCardSubLineText NOTIFY changed)
    Q_PROPERTY(QString globeCountry READ globeCountry NOTIFY changed)

public:
    explicit AppController(AppEnvironment environment, QObject *parent = nullptr);
    ~AppController() override;

    // The process's one controller, installed by the host (or velmora-cli) at start.
    static AppController *global();
    static void setGlobal(AppController *controller);

    const AppEnvironment &environment() const { return m_env; }

    // Loads everything the screens need; completes before any screen is shown.
    QCoro::Task<> restore();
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
    // Imports and resolves to {ok, message}: the message to show either way.
    Q_INVOKABLE QCoro::QmlTask importFromUi(const QString &text);

    // Replaces the imported locations with those of `text` and stores the text; returns how
    // many locations it gave. Throws Failure when the text gives none, is a malformed
    // configuration, or cannot be stored (then nothing changes).
    QCoro::Task<int> importServerText(QString text);
    // Uses the locations of `text` in place of the imported ones until the process ends,
    // without storing anything (for a machine without a keyring). Throws like the import.
    int useServerTextForThisRun(const QString &text);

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

    // Sends one HTTPS request through every active endpoint's own local proxy, shows each
    // result as it comes and ends with a verdict in statusMessage. A new test (or a
    // disconnect) aborts a running one: only the newest writes results and a verdict.
    QCoro::Task<> runProtocolTest();
    // The feature that runs the protocol tests and latency measurements.
    ProtocolProber *prober() const { return m_prober; }
    // The feature that holds how the tunnel routes.
    TunnelSettings *tunnelSettings() const { return m_tunnelSettings; }
    // Times a TCP connection to every location's first endpoint (latencyMs; -1 on failure).
    QCoro::Task<> measureLatencies();

    // Sets `accountLocations` from an account configuration; throws Failure when its
    // `servers` are malformed, leaving them as they were. The caller rebuilds and notifies.
    void applyAccountServers(const Json &accountConfig);
    // `locations` from the account and imported locations; the caller notifies.
    void rebuildLocations();
    // The locations a connection draws its endpoints from.
    LocationList candidateLocations() const;

    // Fields
    Preferences *preferences() const { return m_preferences.get(); }
    const LocationList &locations() const { return m_locations; }
    const std::optional<QString> &selectedLocationId() const { return m_selectedLocationId; }
    VpnStatus status() const { return m_status; }
    const QString &statusMessage() const { return m_statusMessage; }
    bool onboarded() const { return m_onboarded; }
    const std::optional<QDateTime> &connectedSince() const { return m_connectedSince; }
    const QMap<QString, QString> &protocolChoice() const { return m_protocolChoice; }
    const ProbeResults &probeResults() const;
    bool probing() const;
    const QList<Endpoint> &activeEndpoints() const { return m_activeEndpoints; }
    ProxyMode proxyMode() const;
    bool ipv6() const;
    SplitMode splitMode() const;
    const QSet<QString> &splitApps() const;
    bool rulesSyncing() const { return m_rulesSyncing; }
    const QString &rulesSyncMessage() const { return m_rulesSyncMessage; }
    const QList<QVariantMap> &devices() const { return m_devices; }
    const std::optional<QString> &thisDeviceId() const { return m_thisDeviceId; }
    qint64 deviceLimit() const { return m_deviceLimit; }
    bool deviceLimitPending() const { return m_deviceLimitPending; }
    const std::optional<QString> &limitToken() const { return m_limitToken; }
    const std::optional<QString> &email() const { return m_email; }
    const LocationList &importedLocations() const { return m_importedLocations; }
    const LocationList &accountLocations() const { return m_accountLocations; }
    const LocationList &catalogueLocations() const { return m_catalogueLocations; }

    // Derived values
    const Location *selectedLocation() const;
    bool isSignedIn() const;
    PowerState powerState() const { return powerStateFor(m_status); }

Q_SIGNALS:
    // The one change notification: emitted by notifyListeners().
    void changed();
    // Something to tell the user once, which is no part of the state (the window shows it
    // as a toast, velmora-cli prints it): a settings write that failed.
    void userMessage(const QString &text);
    // The status sub-line changed: with every notification, and every second while connected
    // (the watch does not notify the whole state for the elapsed time).
    void statusSubLineChanged();

private:
    friend struct StatePreview;

    // Reads a secure key, moving a value an older release left in the settings file.
    QCoro::Task<std::optional<QString>> readSecureKey(const SettingKey &key);
    LocationList loadCatalogue() const;

    QString statusTitleText() const { return statusTitle(m_status); }
    QString selectionLabelText() const { return selectionLabel(selectedLocation()); }
    QString assetsUrl() const;
    QString statusSubLineText() const;
    Tone statusMessageToneValue() const;
    QString serverBadgeText() const;
    QString serverCardSubLineText() const;
    QString globeCountry() const;
    QCoro::Task<QVariantMap> importForUi(QString text);
    void watchTick();
    QString connectivityCheckUrl() const;
    void stopWatching();
    void fail(quint64 attempt, const QString &message);

    AppEnvironment m_env;
    bool m_restored = false;

    std::unique_ptr<Preferences> m_preferences;
    LocationList m_locations;
    std::optional<QString> m_selectedLocationId;
    VpnStatus m_status = VpnStatus::Disconnected;
    QString m_statusMessage;
    bool m_onboarded = false;
    std::optional<QDateTime> m_connectedSince;
    QTimer *m_watchTimer = nullptr;
    int m_watchTicks = 0;
    quint64 m_connectAttempt = 0; // bumped by every connect and disconnect: a stale attempt gives up
    QMap<QString, QString> m_protocolChoice;
    ProtocolProber *m_prober; // a child: lives as long as the controller
    QList<Endpoint> m_activeEndpoints;
    TunnelSettings *m_tunnelSettings; // a child
    bool m_rulesSyncing = false;
    QString m_rulesSyncMessage;
    QList<QVariantMap> m_devices;
    std::optional<QString> m_thisDeviceId;
    qint64 m_deviceLimit = 2;
    bool m_deviceLimitPending = false;
    std::optional<QString> m_limitToken;
    std::optional<QString> m_email;
    LocationList m_importedLocations;
    LocationList m_accountLocations;
    LocationList m_catalogueLocations;
};

} // namespace velmora
