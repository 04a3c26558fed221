/*
 * Keeps the sign-in, the device list and the device-limit state of one account and turns them into
 * texts and cards for the screens. The session token lives in the ApiClient; storeSession() copies
 * it to the secure store and endSession() clears both places. A sign-in refused for the device
 * limit leaves a limit token in the client, with which a device can be removed and resume() can
 * ask for the real session. Coroutines that touch members after a wait hold a QPointer and test it
 * first, because the object may be gone by then. State changes are announced through changed().
 */
#include "account/account.h"

#include "account/apiclient.h"
#include "core/boundedjson.h"
#include "core/failure.h"
#include "core/settingkeys.h"
#include "platform/platform.h"

#include <QPointer>
#include <QTimeZone>

namespace velmora {

namespace {

// The length is passed along, so the name need not end in a zero byte.
QString keyName(const SettingKey &key) { return QString::fromLatin1(key.name.data(), qsizetype(key.name.size())); }

// A missing key and a value of another type both read as nullopt; an empty string is still a
// value.
std::optional<QString> stringAt(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A number under `key` truncated to an integer; `fallback` when absent, null or no number.
qint64 limitAt(const Json &object, const char *key, qint64 fallback)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return fallback;
    const double value = found->get<double>();
    // Converting a double outside the range of qint64 is undefined, so the bounds come before the
    // cast. The negated form also sends NaN to the fallback. 2.9 becomes 2, while 1e15 itself
    // already falls back.
    if (!(value > -1e15 && value < 1e15))
        return fallback;
    return qint64(value);
}

// The objects of the list under `key`; anything else in the list is left out.
Json objectsAt(const Json &object, const char *key)
{
    // Starts as an empty array, so callers can loop over the result and count it whether or not
    // the key was there.
    Json list = Json::array();
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return list;
    for (const Json &entry : *found)
        if (entry.is_object())
            list.push_back(entry);
    return list;
}

std::optional<QDateTime> parseTime(const Json &isoTime)
{
    if (!isoTime.is_string())
        return std::nullopt;
    // A text without a zone offset is read as local time; one ending in Z is read as UTC.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(isoTime.get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// Written in UTC with its Z, so parseTime() gets the same instant back in any time zone.
QString isoText(const QDateTime &time) { return time.toUTC().toString(Qt::ISODateWithMs); }

} // namespace

QString deviceDateText(const Json &isoTime)
{
    const auto time = parseTime(isoTime);
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

QString deviceRelativeTimeText(const Json &isoTime, const QDateTime &now)
{
    const auto time = parseTime(isoTime);
    if (!time)
        return QStringLiteral("—");
    // Positive for a time in the past. A time ahead of `now`, as from a clock running fast, is
    // negative and so reads "just now".
    const qint64 seconds = time->secsTo(now);
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    // Days are tested before the hours below, which take what is left. The divisions cut off: 3599
    // s is "59 min ago", 86399 s is "23 h ago" and 90000 s is "1 d ago".
    if (seconds >= 86400)
        return QStringLiteral("%1 d ago").arg(seconds / 86400);
    return QStringLiteral("%1 h ago").arg(seconds / 3600);
}

QString devicePlatformIcon(const Json &platform)
{
    // Lower case first, so that "iOS" finds "ios"; null or a non-string gives an empty name and
    // with it the general icon.
    const QString name = platform.is_string() ? QString::fromStdString(platform.get<std::string>()).toLower() : QString();
    static const QStringList known{QStringLiteral("android"), QStringLiteral("ios"),   QStringLiteral("macos"),
                                   QStringLiteral("windows"), QStringLiteral("linux"), QStringLiteral("openwrt")};
    return known.contains(name) ? name : QStringLiteral("devices");
}

Account::Account(const QString &apiBaseUrls, std::shared_ptr<SecureStore> secureStore, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
    , m_api(new ApiClient(apiBaseUrls, this))
    , m_secureStore(std::move(secureStore))
    , m_now(std::move(now))
{
}

Account::~Account() = default;

bool Account::isConfigured() const { return m_api->isConfigured(); }

// Also true while a limit token is in the client, so m_deviceLimitPending is what tells a waiting
// sign-in from a complete one.
bool Account::isSignedIn() const { return m_api->isConfigured() && m_api->token().has_value(); }

void Account::restore(Preferences *preferences, std::optional<QString> token)
{
    // Kept but not owned: the preferences must outlive this object, as storeSession() writes
    // through the pointer later.
    m_preferences = preferences;
    m_api->setToken(std::move(token));
    m_email = preferences->getString(keys::email);
}

QString Account::deviceName()
{
    const QString host = platform::hostName();
    // Only the test trims; the host name itself is used as the platform reports it.
    if (host.trimmed().isEmpty())
        throw SystemFailure(QStringLiteral("This computer's network name could not be read"));
    return platform::deviceKind() + QLatin1Char(' ') + host;
}

QCoro::Task<> Account::requestCode(QString typedEmail)
{
    m_email = typedEmail.trimmed().toLower();
    Q_EMIT changed();
    // A copy for the request, since m_email can be replaced while the request is running.
    const QString email = *m_email;
    co_await m_api->sendCode(email);
}

QCoro::Task<> Account::verifyCode(QString typedCode)
{
    const QPointer<Account> self(this);
    // Read before anything is sent, so a computer without a readable name fails here and the typed
    // code stays unused.
    const QString device = deviceName();
    const QString email = m_email.value_or(QString());
    try {
        // The returned token is dropped because the client has already set it; storeSession()
        // reads it from there.
        co_await m_api->verify(email, typedCode.trimmed(), device, platform::deviceKind());
    } catch (const ApiError &error) {
        // The state is entered before the error is thrown on, so a caller handling the error
        // already finds the devices and the limit in place.
        if (self && error.code() == QLatin1String(kDeviceLimitCode))
            enterDeviceLimit(error);
        throw;
    }
    if (!self)
        co_return;
    co_await storeSession();
    if (self)
        Q_EMIT changed();
}

QCoro::Task<> Account::storeSession()
{
    const QPointer<Account> self(this);
    const QString token = m_api->token().value_or(QString());
    const QString email = m_email.value_or(QString());
    // Carries the failure's text out of the handler, because C++ allows no co_await inside a catch
    // block.
    QString refusal;
    try {
        co_await m_secureStore->write(keyName(keys::token), token);
    } catch (const Failure &failure) {
        refusal = failure.message();
    }
    if (!refusal.isEmpty()) {
        // A session that would be gone at the next start is no sign-in: end it everywhere.
        if (self)
            co_await endSession(/*skipServer=*/false);
        throw Failure(QStringLiteral("Your sign-in could not be kept on this computer: ") + refusal);
    }
    // The address follows only once the token is stored. m_preferences is null until restore() has
    // run, and then the address stays in memory only.
    if (self && m_preferences)
        co_await bestEffort(m_preferences->setString(keys::email, email));
}

QCoro::Task<bool> Account::resume()
{
    const QPointer<Account> self(this);
    try {
        co_await m_api->resume();
    } catch (const ApiError &error) {
        if (self && error.code() == QLatin1String(kDeviceLimitCode))
            enterDeviceLimit(error);
        // Every ApiError ends here as false. One that is no device-limit refusal leaves the
        // waiting state and its limit token as they were, so resume() can be tried again.
        co_return false;
    }
    if (!self)
        co_return false;
    // The client now holds the session token in place of the limit token. The waiting state is
    // cleared before storing, so if the store refuses, endSession() leaves a plain signed-out
    // account.
    m_deviceLimitPending = false;
    m_limitToken.reset();
    co_await storeSession();
    if (self)
        Q_EMIT changed();
    co_return true;
}

QCoro::Task<Json> Account::fetchConfig()
{
    Json config = co_await m_api->fetchAccountConfig();
    co_return config;
}

QCoro::Task<> Account::storeConfig(const Json &config)
{
    // `config` is a reference that may be gone once this coroutine is suspended, so its text is
    // made before the wait.
    const QString text = QString::fromStdString(jsonText(config));
    co_await m_secureStore->write(keyName(keys::apiConfig), text);
}

QCoro::Task<> Account::endSession(bool skipServer)
{
    const QPointer<Account> self(this);
    if (!skipServer) {
        try {
            // Must run while the client still holds the token, which is what tells the backend
            // whose session ends.
            co_await m_api->logout();
        } catch (const Failure &) {
            // Signed out here all the same.
        }
        if (!self)
            co_return;
    }
    // The token goes from memory before the stored entries do, so screens show the signed-out
    // state without waiting for the keyring.
    m_api->setToken(std::nullopt);
    Q_EMIT changed();
    // Its own share of the store keeps it alive through both removals, even if the account is
    // destroyed in between.
    const std::shared_ptr<SecureStore> store = m_secureStore;
    co_await bestEffort(store->remove(keyName(keys::token)));
    co_await bestEffort(store->remove(keyName(keys::apiConfig)));
}

void Account::enterDeviceLimit(const ApiError &error)
{
    const Json &body = error.body();
    m_deviceLimitPending = true;
    m_limitToken = stringAt(body, "limit_token");
    // From here on requests carry the limit token. When the answer had none, this clears the
    // client's token instead.
    m_api->setToken(m_limitToken);
    m_devices = objectsAt(body, "devices");
    m_deviceLimit = limitAt(body, "max", 2);
    // The refusal is not read for a current device, and an id from an earlier list could mark the
    // wrong card as this computer.
    m_thisDeviceId.reset();
    Q_EMIT changed();
}

// Drops the waiting sign-in only; the device list and the limit keep the values of the refusal.
void Account::cancelDeviceLimit()
{
    m_deviceLimitPending = false;
    m_api->setToken(std::nullopt);
    m_limitToken.reset();
    Q_EMIT changed();
}

void Account::fillSampleDevices()
{
    // Sample times are set relative to the clock, so the cards read "just now" and "20 h ago"
    // whenever they are made. Two devices against the initial limit of 2 show as "Full".
    const QDateTime now = m_now();
    Json thisOne = Json::object();
    thisOne["id"] = "this";
    thisOne["device"] = "This computer";
    thisOne["platform"] = platform::deviceKind().toStdString();
    thisOne["model"] = "Pixel 8";
    thisOne["locked"] = false;
    thisOne["created_at"] = isoText(now.addSecs(-3 * 3600)).toStdString();
    thisOne["last_seen"] = isoText(now).toStdString();
    Json tablet = Json::object();
    tablet["id"] = "ipad";
    tablet["device"] = "iPad";
    tablet["platform"] = "ios";
    tablet["model"] = "iPad Air";
    tablet["locked"] = true;
    tablet["created_at"] = isoText(now.addDays(-9)).toStdString();
    tablet["last_seen"] = isoText(now.addSecs(-20 * 3600)).toStdString();
    m_devices = Json::array({thisOne, tablet});
    m_thisDeviceId = QStringLiteral("this");
}

QCoro::Task<> Account::loadDevices()
{
    if (!isConfigured()) {
        // Filled only when empty, so a lock or a removal tried on the samples survives a reload;
        // once both are removed, the next load brings them back.
        if (m_devices.empty())
            fillSampleDevices();
        Q_EMIT changed();
        co_return;
    }
    if (!isSignedIn() && !m_deviceLimitPending)
        co_return;
    const QPointer<Account> self(this);
    Json answer;
    try {
        answer = co_await m_api->listDevices();
    } catch (const Failure &) {
        co_return; // the screen keeps the list it shows
    }
    if (!self)
        co_return;
    m_devices = objectsAt(answer, "devices");
    // Without a "current" entry no card is marked as this computer.
    m_thisDeviceId = stringAt(answer, "current");
    m_deviceLimit = limitAt(answer, "max", 2);
    Q_EMIT changed();
}

// Leaves m_devices alone and emits nothing. An account without devices gives an empty array, which
// differs from the nullopt of a failure.
QCoro::Task<std::optional<Json>> Account::fetchDevices()
{
    if (!isConfigured()) {
        co_return std::nullopt;
    }
    try {
        const Json answer = co_await m_api->listDevices();
        co_return objectsAt(answer, "devices");
    } catch (const Failure &) {
        co_return std::nullopt;
    }
}

QCoro::Task<> Account::deleteDevice(QString id)
{
    const QPointer<Account> self(this);
    // A refusal throws from here, before the list is touched. Without a backend only the sample
    // list changes.
    if (isConfigured())
        co_await m_api->deleteDevice(id);
    if (!self)
        co_return;
    // Filters the list as it is after the wait, so one loaded meanwhile is not overwritten by an
    // older copy. Entries without an id never match and are kept.
    Json kept = Json::array();
    for (const Json &device : m_devices)
        if (stringAt(device, "id") != id)
            kept.push_back(device);
    m_devices = std::move(kept);
    Q_EMIT changed();
}

QCoro::Task<> Account::setDeviceLocked(QString id, bool locked)
{
    const QPointer<Account> self(this);
    if (isConfigured())
        co_await m_api->lockDevice(id, locked);
    if (!self)
        co_return;
    // The flag follows only after the backend has accepted it; an id not in the list changes
    // nothing.
    for (Json &device : m_devices)
        if (stringAt(device, "id") == id)
            device["locked"] = locked;
    Q_EMIT changed();
}

QVariantList Account::deviceCards() const
{
    QVariantList cards;
    // One reading of the clock for all cards, so their relative times agree with each other.
    const QDateTime now = m_now();
    for (const Json &device : m_devices) {
        const QString id = stringAt(device, "id").value_or(QString());
        const QString name = stringAt(device, "device").value_or(QString());
        const QString model = stringAt(device, "model").value_or(QString());
        const auto locked = device.find("locked");
        const auto created = device.find("created_at");
        const auto seen = device.find("last_seen");
        // Collected as a list so that a device without a model gets no leading separator: "iPad
        // Air · Signed in …" or just "Signed in …".
        QStringList details;
        if (!model.isEmpty())
            details.append(model);
        details.append(QStringLiteral("Signed in ") + deviceDateText(created == device.end() ? Json() : *created));
        const auto platformName = device.find("platform");
        cards.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Unknown device") : name},
            // The removal dialog's title names the device as the backend sent it.
            {QStringLiteral("removalName"), stringAt(device, "device").value_or(QStringLiteral("device"))},
            {QStringLiteral("icon"), devicePlatformIcon(platformName == device.end() ? Json() : *platformName)},
            {QStringLiteral("isThis"), m_thisDeviceId.has_value() && id == *m_thisDeviceId},
            {QStringLiteral("locked"), locked != device.end() && locked->is_boolean() && locked->get<bool>()},
            {QStringLiteral("details"), details.join(QStringLiteral(" · "))},
            {QStringLiteral("lastSeen"), QStringLiteral("Last seen ") + deviceRelativeTimeText(seen == device.end() ? Json() : *seen, now)},
        });
    }
    return cards;
}

QString Account::limitBanner() const
{
    return QStringLiteral("Device limit reached (%1/%2). Remove a device to continue.").arg(m_devices.size()).arg(m_deviceLimit);
}

QString Account::availabilityChip() const
{
    // The upper bound is held at 0 or more because std::clamp needs its low bound not above its
    // high one, even for a negative limit. Limit 3 with 1 device gives "2 available"; limit 2 with
    // 3 devices gives -1, clamped to 0, so "Full".
    const qint64 available = std::clamp<qint64>(m_deviceLimit - qint64(m_devices.size()), 0, std::max<qint64>(m_deviceLimit, 0));
    return available < 1 ? QStringLiteral("Full") : QStringLiteral("%1 available").arg(available);
}

// The unclamped difference gives the same verdict as the chip, since everything below 1 counts as
// full.
bool Account::isFull() const { return m_deviceLimit - qint64(m_devices.size()) < 1; }

double Account::usage() const
{
    // Avoids a division by zero; the bar is then empty although isFull() is true. Otherwise 1 of 2
    // gives 0.5, and 3 of 2 is cut to 1.
    if (m_deviceLimit <= 0)
        return 0;
    return std::min(1.0, double(m_devices.size()) / double(m_deviceLimit));
}

QString Account::devicesSummary() const
{
    if (m_devices.empty())
        return QStringLiteral("2 devices");
    return QStringLiteral("%1 / %2").arg(deviceCount()).arg(deviceLimitInt());
}

} // namespace velmora
