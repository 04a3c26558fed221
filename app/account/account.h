#pragma once

#include "core/json.h"
#include "core/preferences.h"
#include "core/securestore.h"
#include "core/uitask.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class ApiClient;
class ApiError;

// The user's account on this computer: the backend client and its session, the e-mail
// address, the account's devices and the device-limit state of a sign-in that waits for a
// removal; sign-in, sign-out, the account refresh and device management. What the account
// configuration means for the locations is the consumer's the owner hands in; the other
// features hear of a session by signals.
class Account : public QObject {
    Q_OBJECT
    // False in a build without an account server: the device screen then shows sample data.
    Q_PROPERTY(bool configured READ isConfigured CONSTANT)
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(QString email READ emailText NOTIFY changed)
    Q_PROPERTY(bool deviceLimitPending READ deviceLimitPending NOTIFY changed)
    Q_PROPERTY(int deviceLimit READ deviceLimitInt NOTIFY changed)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY changed)
    // The settings row's value: "1 / 2" once devices are listed, "2 devices" before.
    Q_PROPERTY(QString devicesSummary READ devicesSummary NOTIFY changed)
    // The device screen's cards, each {id, name, icon, isThis, locked, details, lastSeen}.
    Q_PROPERTY(QVariantList deviceCards READ deviceCards NOTIFY changed)
    // «Device limit reached (3/2). Remove a device to continue.»
    Q_PROPERTY(QString limitBanner READ limitBanner NOTIFY changed)
    // The count line's chip: «1 available», or «Full» (then `full`).
    Q_PROPERTY(QString availabilityChip READ availabilityChip NOTIFY changed)
    Q_PROPERTY(bool full READ isFull NOTIFY changed)
    // The bar under the count: devices / limit, at most 1.
    Q_PROPERTY(double usage READ usage NOTIFY changed)

public:
    Account(const QString &apiBaseUrls, std::shared_ptr<SecureStore> secureStore, std::function<QDateTime()> now,
            QObject *parent = nullptr);
    ~Account() override;

    ApiClient *api() const { return m_api; }

    // Takes an account configuration into use; throws Failure when it cannot (its servers
    // are malformed), and the configuration is then not stored.
    using ConfigConsumer = std::function<void(const Json &config)>;
    void setConfigConsumer(ConfigConsumer consumer) { m_consumeConfig = std::move(consumer); }

    // --- Operations ---
    // Step two of a sign-in with the account refresh after it; then sessionStarted().
    // Throws ApiError (or Failure when the session cannot be stored); a device-limit refusal
    // enters the device-limit state first.
    QCoro::Task<> completeSignIn(QString code);
    // The account configuration fetched, taken into use and stored; a 401 signs out here.
    // Never fails.
    QCoro::Task<> refreshAccount();
    // Ends the session here (and at the backend unless `skipServer`); then signedOut().
    // Never fails.
    QCoro::Task<> signOut(bool skipServer = false);
    // After a removal at the device limit: the sign-in completed and refreshed, or not.
    QCoro::Task<bool> resumeAfterLimit();
    // Removes a device; this computer's removal disconnects (thisComputerRemoved()) and signs
    // out here, another's at the device limit completes the waiting sign-in. Throws when the
    // backend refuses.
    QCoro::Task<> removeDevice(QString id);
    // The rules' way to the account: sends them, answers the account's object. Throws Refused
    // with the account's reason when it refuses, another Failure when it cannot be reached.
    QCoro::Task<Json> syncRules(Json rules);

    // The screens' entry points. Each resolves to {ok, message, code}: `message` the failure's
    // text to show, `code` the backend's error code ("device_limit", …) or "".
    Q_INVOKABLE velmora::UiTask requestCodeFromUi(const QString &email);
    Q_INVOKABLE velmora::UiTask completeSignInFromUi(const QString &code);
    Q_INVOKABLE velmora::UiTask signOutFromUi();
    Q_INVOKABLE velmora::UiTask removeDeviceFromUi(const QString &id);
    Q_INVOKABLE velmora::UiTask setDeviceLockedFromUi(const QString &id, bool locked);
    Q_INVOKABLE void loadDevicesFromUi();
    Q_INVOKABLE void cancelDeviceLimitFromUi() { cancelDeviceLimit(); }
    // The account screen's own count of the account's devices: resolves to it, or -1.
    Q_INVOKABLE velmora::UiTask countDevicesFromUi();
    bool isConfigured() const;
    // A client with a base address and a token (the session's, or a limit token).
    bool isSignedIn() const;

    // Restore: the stored token and the e-mail address; `preferences` keeps the address later.
    void restore(Preferences *preferences, std::optional<QString> token);

    // Sign-in, step one: the address trimmed and in lower case (kept, not stored yet), then
    // the code requested for it.
    QCoro::Task<> requestCode(QString typedEmail);
    // Step two: the code verified for this computer; the session stored in the keyring and
    // the address in the settings. A refusal for the device limit enters the device-limit
    // state and is thrown on. Nothing is kept of a sign-in that cannot be stored.
    QCoro::Task<> verifyCode(QString typedCode);
    // After a removal at the device limit: true when the sign-in completed (and is stored),
    // false when the backend refused it (a new limit refusal replaces the state).
    QCoro::Task<bool> resume();
    // The account configuration; throws ApiError, also when the answer is no JSON object.
    QCoro::Task<Json> fetchConfig();
    // Keeps the account configuration in the keyring; throws Failure when it cannot.
    QCoro::Task<> storeConfig(const Json &config);
    // Ends the session here: tells the backend unless `skipServer` (its refusal ignored), then
    // forgets the token in memory and in the keyring. Never fails.
    QCoro::Task<> endSession(bool skipServer);

    void enterDeviceLimit(const ApiError &error);
    void cancelDeviceLimit();

    // The account's devices, or the sample devices without a backend. Never fails.
    QCoro::Task<> loadDevices();
    // Removes the device from the backend and the list; throws when the backend refuses.
    QCoro::Task<> deleteDevice(QString id);
    QCoro::Task<> setDeviceLocked(QString id, bool locked);
    // The account's devices for a screen of its own: the list, or none when it failed.
    QCoro::Task<std::optional<Json>> fetchDevices();

    const std::optional<QString> &email() const { return m_email; }
    const Json &devices() const { return m_devices; }
    const std::optional<QString> &thisDeviceId() const { return m_thisDeviceId; }
    qint64 deviceLimit() const { return m_deviceLimit; }
    bool deviceLimitPending() const { return m_deviceLimitPending; }
    const std::optional<QString> &limitToken() const { return m_limitToken; }

    // What other devices of the account call this computer: its platform, a space, its host name.
    static QString deviceName();

    QVariantList deviceCards() const;
    QString limitBanner() const;
    QString availabilityChip() const;
    bool isFull() const;
    double usage() const;

Q_SIGNALS:
    void changed();
    // A sign-in completed (its configuration applied when it could be fetched).
    void sessionStarted();
    // The session ended here: the account's servers go.
    void signedOut();
    // This computer was removed from the account: its tunnel ends.
    void thisComputerRemoved();

private:
    // An operation's outcome as a screen reads it.
    static QCoro::Task<QVariantMap> forUi(QCoro::Task<> operation);
    QString emailText() const { return m_email.value_or(QString()); }
    int deviceLimitInt() const { return int(std::clamp<qint64>(m_deviceLimit, 0, 1000000)); }
    int deviceCount() const { return int(m_devices.size()); }
    QString devicesSummary() const;
    // Keeps the session the client now holds: token to the keyring, then the address.
    QCoro::Task<> storeSession();
    void fillSampleDevices();

    ApiClient *m_api;
    ConfigConsumer m_consumeConfig;
    std::shared_ptr<SecureStore> m_secureStore;
    std::function<QDateTime()> m_now;
    Preferences *m_preferences = nullptr;

    std::optional<QString> m_email;
    Json m_devices = Json::array();
    std::optional<QString> m_thisDeviceId;
    qint64 m_deviceLimit = 2;
    bool m_deviceLimitPending = false;
    std::optional<QString> m_limitToken;
};

// The device card's texts: a time as local "yyyy-MM-dd HH:mm", or "—" when absent or unreadable;
// the time since as "just now", "N min ago", "N h ago" or "N d ago".
QString deviceDateText(const Json &isoTime);
QString deviceRelativeTimeText(const Json &isoTime, const QDateTime &now);
// The icon for a device's platform: android, ios, macos, windows, linux, openwrt, else devices.
QString devicePlatformIcon(const Json &platform);

} // namespace velmora
