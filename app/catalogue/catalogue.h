#pragma once

#include "catalogue/locationlists.h"
#include "catalogue/subscription.h"
#include "core/json.h"
#include "core/location.h"
#include "core/preferences.h"
#include "core/securestore.h"
#include "core/services.h"
#include "core/uitask.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velmora {

class SubscriptionFetcher;

// What an import gave: its locations, and the links it left out ("1 link skipped: …", or empty).
struct ImportReading {
    LocationList locations;
    QString skipped;
};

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

// The locations a connection can go through: the built-in list, the account's servers and
// the imported ones merged into `locations`, the picked location and the protocol chosen per
// location. Changes of any of these are announced by changed(); a choice is stored in the
// settings file given at restore, an import (pasted text or a subscription) in the keyring.
// A change of what a connection is made of (the picked location, a protocol choice) is also
// told by connectionChoiceChanged().
class Catalogue : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    // What the home screen shows of the selection.
    Q_PROPERTY(QString selectionLabel READ selectionLabelText NOTIFY changed)
    Q_PROPERTY(QString serverBadge READ serverBadgeText NOTIFY changed)
    Q_PROPERTY(QString serverCardSubLine READ serverCardSubLineText NOTIFY changed)
    // The home globe marks the selected location's country, Hong Kong for automatic choice.
    Q_PROPERTY(QString globeCountry READ globeCountry NOTIFY changed)
    // The subscription the imported locations come from, when they do, as the location picker
    // shows it: «12.3 GB of 100 GB used · expires 2027-03-01» from its last answer (empty
    // without figures), whether it updates by itself, and whether an update runs.
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY subscriptionChanged)
    Q_PROPERTY(QString subscriptionUsage READ subscriptionUsageText NOTIFY subscriptionChanged)
    Q_PROPERTY(bool subscriptionAutoUpdate READ subscriptionAutoUpdate NOTIFY subscriptionChanged)
    Q_PROPERTY(bool subscriptionUpdating READ subscriptionUpdating NOTIFY subscriptionChanged)

public:
    // `secureStore` keeps imports; `clipboard` (may be null) gives the import dialog's first text.
    Catalogue(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<Clipboard> clipboard,
              std::function<QDateTime()> now, QObject *parent = nullptr);
    ~Catalogue() override;

    // The steps of a restore, in their order. None notifies: restore ends with the owner's
    // one notification, before any screen reads these.
    // The picked location (not compared with the locations), the protocol per location and
    // whether a subscription updates by itself; `preferences` keeps later choices.
    void restoreChoices(Preferences *preferences);
    // The built-in list, which is also the account's list until an account configuration applies.
    void setBuiltIn(LocationList builtIn);
    // The stored import; a text that no longer gives locations gives none.
    void restoreImported(const std::optional<QString> &text);
    // The stored subscription record (subscriptionRecordText); none when absent or unreadable.
    void restoreSubscription(const std::optional<QString> &record);
    // Sets the account's locations from an account configuration; throws Failure when its
    // `servers` are malformed, leaving them as they were. rebuild() shows them.
    void applyAccountServers(const Json &accountConfig);
    // Back to the built-in list as the account's (after a sign-out). rebuild() shows it.
    void forgetAccountServers() { m_accountLocations = m_builtInLocations; }
    // The same two, shown at once: the account's configuration taken into use (throws like
    // applyAccountServers), and the account gone.
    void useAccountConfig(const Json &accountConfig);
    void forgetAccount();
    // `locations` from the account and imported locations.
    void rebuild();

    // The locations of an import; throws NothingImported when the text gives none (saying
    // which links were left out and why), Failure when it is a malformed configuration.
    static ImportReading readImport(const QString &text);
    static LocationList parseImport(const QString &text) { return readImport(text).locations; }
    // The locations of a subscription's answer and the links it left out; throws
    // NothingImported when it gives none (the reason, "it lists no servers Velmora can use",
    // and what was left out), Failure when it is a malformed configuration.
    static ImportReading readSubscription(const QString &text);
    // Puts `imported` in place of the imported locations and notifies.
    void useImported(LocationList imported);

    // The subscription the imported locations come from (none: a plain import, or nothing).
    // Storing it is the owner's. Notifies with subscriptionChanged().
    void useSubscription(std::optional<Subscription> subscription);
    const std::optional<Subscription> &subscription() const { return m_subscription; }
    bool hasSubscription() const { return m_subscription.has_value(); }
    bool subscriptionAutoUpdate() const { return m_subscriptionAutoUpdate; }
    // Stores the choice; whether it changed. Turned on in a running Velmora, an update that is
    // due comes at once.
    QCoro::Task<bool> setSubscriptionAutoUpdate(bool enabled);
    bool subscriptionUpdating() const { return m_subscriptionUpdating; }
    void setSubscriptionUpdating(bool updating);
    // The usage line in `zone` (the picker shows it in the system's).
    QString subscriptionUsageText(const QTimeZone &zone) const;

    // The picked location (none: automatic choice): notifies, then stores it.
    QCoro::Task<> select(std::optional<QString> id);
    // The protocol for one location: stores it, then notifies.
    QCoro::Task<> setProtocolChoice(QString locationId, QString key);
    // Latencies were written into the locations.
    void locationsMeasured() { Q_EMIT changed(); }

    // --- Imports and subscriptions (imports.cpp) ---
    // Replaces the imported locations with those of `text` and stores the text; the outcome.
    // Throws NothingImported when the text gives none, Failure when it is a malformed
    // configuration or cannot be stored (then nothing changes).
    QCoro::Task<ImportOutcome> importServerText(QString text);
    // Uses the locations of `text` in place of the imported ones until the process ends,
    // without storing anything (for a machine without a keyring). Throws like the import.
    int useServerTextForThisRun(const QString &text);
    // Subscriptions: an https:// address whose answer (links, base64 of links, or a
    // configuration) is imported as a paste would be, fetched through the proxy
    // setFetchProxy() gives at that moment. The text is kept as `imported`, the address with
    // its last Subscription-Userinfo and update time as `subscription`; a paste forgets the
    // subscription. Throws Failure "Subscription not imported: " and the reason (nothing
    // changes then), or the keyring's own failure.
    QCoro::Task<ImportOutcome> importSubscription(QString address);
    // Fetches the stored subscription again and imports it as importSubscription does. Throws
    // Failure "Subscription not updated: " and the reason (an answer without servers is one);
    // the locations and the stored text stay as they were.
    QCoro::Task<ImportOutcome> updateSubscription();
    // Fetches `address` and uses its locations until the process ends, storing nothing.
    QCoro::Task<int> useSubscriptionForThisRun(QString address);
    // The automatic update: when it is on and the last update is 12 hours old (or an hour
    // after a failed automatic one), updates; a failure is told as a userMessage. Whether it tried.
    QCoro::Task<bool> updateSubscriptionIfDue();
    // Starts the automatic updates of a running Velmora: one now when due, then a look every
    // ten minutes (the wall clock decides, so a computer waking from sleep catches up).
    void startSubscriptionUpdates();
    // The proxy a subscription is fetched through (the tunnel's local proxy while one carries
    // the desktop's traffic); direct without one.
    void setFetchProxy(std::function<QNetworkProxy()> proxy) { m_fetchProxy = std::move(proxy); }
    // Fetches subscriptions; tests set its limits.
    SubscriptionFetcher *subscriptionFetcher() const { return m_fetcher; }

    // The screens' entry points. The import dialog's first text: the clipboard's, untouched,
    // unless it is blank.
    Q_INVOKABLE QString importPrefill() const;
    // Imports and resolves to {ok, message}: the message to show either way. A text that is
    // one http(s):// address is a subscription, any other a paste.
    Q_INVOKABLE velmora::UiTask importText(const QString &text);
    // The location picker's subscription menu: "Update subscription" resolves to {ok,
    // message}; "Update automatically" is stored.
    Q_INVOKABLE velmora::UiTask updateSubscriptionNow();
    Q_INVOKABLE void setAutoUpdate(bool enabled);

    const LocationList &locations() const { return m_locations; }
    bool isEmpty() const { return m_locations.isEmpty(); }
    const std::optional<QString> &selectedLocationId() const { return m_selectedLocationId; }
    const Location *selectedLocation() const;
    const Location *location(const QString &id) const;
    const QMap<QString, QString> &protocolChoice() const { return m_protocolChoice; }
    const LocationList &importedLocations() const { return m_importedLocations; }
    const LocationList &accountLocations() const { return m_accountLocations; }
    const LocationList &builtInLocations() const { return m_builtInLocations; }
    // The locations a connection draws its endpoints from.
    LocationList candidateLocations() const;
    // The endpoints of the candidates for the protocol choice, their tags unique.
    QList<Endpoint> endpointsForConnection() const;
    // The same with what the connection could move to (see velmora::connectionEndpoints).
    ConnectionEndpoints connectionEndpoints() const;

Q_SIGNALS:
    void changed();
    // The subscription, its figures, its automatic update or its update under way changed.
    void subscriptionChanged();
    // The picked location or a protocol choice changed: a running tunnel follows.
    void connectionChoiceChanged();
    // Something to tell the user once (a failed automatic update).
    void userMessage(const QString &text);

private:
    QString selectionLabelText() const;
    QString serverBadgeText() const;
    QString serverCardSubLineText() const;
    QString globeCountry() const;
    QString subscriptionUsageText() const { return subscriptionUsageText(QTimeZone::systemTimeZone()); }
    // The subscription at `address` fetched and read like a paste. Throws Failure: `failing`
    // and the reason (also "cancelled" when the catalogue went meanwhile).
    struct FetchedSubscription;
    QCoro::Task<FetchedSubscription> fetchSubscription(QString address, QString failing);
    // Stores a subscription's text and record, then shows its servers.
    QCoro::Task<ImportOutcome> keepSubscription(QString text, Subscription subscription, ImportReading imported);
    QCoro::Task<QVariantMap> importForUi(QString text);
    QCoro::Task<QVariantMap> updateForUi();

    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<Clipboard> m_clipboard;
    std::function<QDateTime()> m_now;
    std::function<QNetworkProxy()> m_fetchProxy;
    SubscriptionFetcher *m_fetcher;
    // Bumped by every import: an update whose answer comes after another import drops it.
    quint64 m_importGeneration = 0;
    std::optional<QDateTime> m_subscriptionFailedAt; // the last failed automatic update
    QTimer *m_subscriptionSchedule = nullptr;

    Preferences *m_preferences = nullptr;
    LocationList m_locations;
    std::optional<QString> m_selectedLocationId;
    QMap<QString, QString> m_protocolChoice;
    LocationList m_importedLocations;
    LocationList m_accountLocations;
    LocationList m_builtInLocations;
    std::optional<Subscription> m_subscription;
    bool m_subscriptionAutoUpdate = true;
    bool m_subscriptionUpdating = false;
};

// The built-in server list in `file`; none when it is missing or malformed.
LocationList readBuiltInLocations(const QString &file);

} // namespace velmora
