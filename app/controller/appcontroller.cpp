#include "controller/appcontroller.h"
#include "core/helptopics.h"

#include "account/account.h"
#include "account/apiclient.h"
#include "catalogue/catalogue.h"
#include "catalogue/servertext.h"
#include "catalogue/subscription.h"
#include "catalogue/subscriptionfetcher.h"
#include "connection/connection.h"
#include "core/failure.h"
#include "desktop/desktop.h"
#include "core/protocols.h"
#include "probes/protocolprober.h"
#include "rules/normalize.h"
#include "rules/ruleid.h"
#include "rules/userrules.h"
#include "splitapps/splitappseditor.h"
#include "support/support.h"
#include "tunnel/configbuilder.h"
#include "tunnel/singboxrunner.h"
#include "tunnelsettings/tunnelsettings.h"
#include "platform/platform.h"

#include <QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace velmora {

namespace {
AppController *g_controller = nullptr;

#ifndef VELMORA_API_BASE_URLS
#define VELMORA_API_BASE_URLS ""
#endif

// A finished operation as a screen reads it: {ok, message, code}.
QVariantMap uiResult(bool ok, const QString &message = {}, const QString &code = {})
{
    return QVariantMap{{QStringLiteral("ok"), ok}, {QStringLiteral("message"), message}, {QStringLiteral("code"), code}};
}

// A result that is known at once, handed over as the screens expect every result: later.
QCoro::Task<QVariantMap> resultNow(QVariantMap result) { co_return result; }

QString secureKeyName(const SettingKey &key) { return QString::fromLatin1(key.name.data(), qsizetype(key.name.size())); }

const QString kNotImported = QStringLiteral("Subscription not imported: ");
const QString kNotUpdated = QStringLiteral("Subscription not updated: ");
// A subscription is fetched again this long after its last update, or after a failed
// automatic update; whether one is due is looked at this often.
constexpr qint64 kUpdateEverySecs = 12 * 3600;
constexpr qint64 kRetryAfterFailureSecs = 3600;
constexpr auto kScheduleLook = std::chrono::minutes(10);

// Whether `since` lies `secs` or more before `now` (or after it: the clock was set back).
bool longAgo(const QDateTime &since, const QDateTime &now, qint64 secs) { return since > now || since.addSecs(secs) <= now; }
} // namespace

AppController::AppController(AppEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_connection(new Connection(m_env.runner, m_env.now, m_env.chooseDesktopNet, this))
    , m_catalogue(new Catalogue(this))
    , m_prober(new ProtocolProber(this))
    , m_tunnelSettings(new TunnelSettings(this))
    , m_rules(new UserRules(m_env.now, this))
    , m_account(new Account(m_env.apiBaseUrls.value_or(QStringLiteral(VELMORA_API_BASE_URLS)), m_env.secureStore, m_env.now, this))
    , m_support(new Support(m_env.supportSettings.value_or(Support::builtInSettings()), m_env.urlLauncher, m_env.clipboard, this))
    , m_splitAppsEditor(new SplitAppsEditor(m_env.appList, this))
    , m_desktop(new Desktop(m_env.setStartAtLogin, m_env.notifier, this))
    , m_subscriptionFetcher(new SubscriptionFetcher(this))
{
    // Every feature's change is a change of the whole state.
    connect(m_connection, &Connection::changed, this, &AppController::notifyListeners);
    connect(m_catalogue, &Catalogue::changed, this, &AppController::notifyListeners);
    connect(m_catalogue, &Catalogue::subscriptionChanged, this, &AppController::notifyListeners);
    connect(m_prober, &ProtocolProber::changed, this, &AppController::notifyListeners);
    connect(m_tunnelSettings, &TunnelSettings::changed, this, &AppController::notifyListeners);
    connect(m_rules, &UserRules::changed, this, &AppController::notifyListeners);
    connect(m_account, &Account::changed, this, &AppController::notifyListeners);
    connect(m_desktop, &Desktop::changed, this, &AppController::notifyListeners);
    // The rules screen tells whether its changes travel to the account.
    connect(m_account, &Account::changed, m_rules, [this] { m_rules->setSignedIn(isSignedIn()); });
    // Support's Live chat screen names the signed-in user. (Support changes with the account
    // alone, whose change is already notified: it is not forwarded a second time.)
    connect(m_account, &Account::changed, m_support, &Support::accountChanged);

    // sing-box's output is the log; each start begins a new one.
    if (m_env.runner) {
        connect(m_env.runner.get(), &SingBoxRunner::lineReceived, m_support, &Support::appendLogLine);
        connect(m_env.runner.get(), &SingBoxRunner::outputCleared, m_support, &Support::clearLog);
    }
    // The diagnostic report reads the state when it is built.
    m_support->setFacts([this] {
        const Location *location = selectedLocation();
        const auto id = selectedLocationId();
        return DiagnosticFacts{.deviceModel = platform::deviceKind(),
                               .osVersion = platform::osVersion(),
                               .email = email(),
                               .serverName = location ? std::optional<QString>(location->name) : std::nullopt,
                               .protocolKey = id ? protocolChoice().value(*id, protocol::Auto) : protocol::Auto,
                               .proxyMode = proxyMode(),
                               .status = status(),
                               .statusMessage = statusMessage(),
                               .runnerLastError = [runner = m_env.runner] { return runner ? runner->lastError() : QString(); }};
    });
    // The split tunnelling screen's edits are stored as they happen, without waiting; its own
    // state (list, search, loading) is the screen's and notifies only the screen.
    connect(m_splitAppsEditor, &SplitAppsEditor::saveRequested, this,
            [this](SplitMode mode, const QStringList &apps) { setSplitTunnelling(mode, apps); });
    connect(this, &AppController::changed, this, &AppController::statusSubLineChanged);
    connect(m_connection, &Connection::elapsedChanged, this, &AppController::statusSubLineChanged);

    // Latencies are written into the catalogue's locations, each shown as it arrives.
    connect(m_prober, &ProtocolProber::latencyMeasured, m_catalogue, &Catalogue::locationsMeasured);
    // A protocol test ends with its verdict under the status.
    connect(m_prober, &ProtocolProber::finished, m_connection, &Connection::say);
    // What happens while the user looks elsewhere is told in a notification.
    connect(m_connection, &Connection::stoppedOnItsOwn, m_desktop,
            [this](const QString &message) { m_desktop->notify(QStringLiteral("Velmora disconnected"), message); });
    connect(m_prober, &ProtocolProber::finished, m_desktop, [this](const QString &verdict) {
        // The protocol in use is blocked when no endpoint of the connection got through; a
        // verdict beside a working protocol is advice.
        const ProbeResults &results = m_prober->results();
        const bool anyWorks = std::any_of(results.cbegin(), results.cend(),
                                          [](const auto &result) { return probeResultTone(result.second) == Tone::Success; });
        if (!verdict.isEmpty() && !anyWorks)
            m_desktop->notify(QStringLiteral("Protocol blocked"), verdict);
    });
    // Two seconds after a tunnel comes up, its protocols are tested, for that connection only.
    connect(m_connection, &Connection::established, this, [this] {
        QTimer::singleShot(2000, this, [this, attempt = m_connection->attempt()] {
            if (attempt == m_connection->attempt() && m_connection->status() == VpnStatus::Connected)
                runProtocolTest();
        });
    });
}

AppController::~AppController()
{
    if (g_controller == this)
        g_controller = nullptr;
}

AppController *AppController::global() { return g_controller; }

void AppController::setGlobal(AppController *controller) { g_controller = controller; }

void AppController::notifyListeners() { Q_EMIT changed(); }

QCoro::Task<std::optional<QString>> AppController::readSecureKey(const SettingKey &key)
{
    const QString name = QString::fromLatin1(key.name.data(), qsizetype(key.name.size()));
    auto legacy = m_preferences->getString(key);
    if (auto value = co_await m_env.secureStore->read(name)) {
        // A plain copy beside the secure one (a move cut short) must not stay in the file.
        if (legacy)
            co_await bestEffort(m_preferences->remove(key));
        co_return value;
    }
    if (!legacy)
        co_return std::nullopt;
    // An older release kept this secret in the settings file: move it to the secure store,
    // and take it out of the file only once the secure store holds it.
    const bool moved = co_await bestEffort(m_env.secureStore->write(name, *legacy));
    if (moved)
        co_await bestEffort(m_preferences->remove(key));
    co_return legacy;
}

QCoro::Task<> AppController::restore()
{
    Q_ASSERT(!m_restored);
    // A desktop proxy left pointing at a sing-box of ours that has died is put back; asked
    // now, alongside the rest, and awaited before restore ends.
    auto proxyLeftBehind = resetSystemProxyLeftBehind(m_env.runner);
    // 1. The settings, loaded once into memory.
    m_preferences = co_await Preferences::open(m_env.preferencesFile);
    connect(m_preferences.get(), &Preferences::saveFailed, this, &AppController::userMessage);
    const Preferences &prefs = *m_preferences;

    // 2–6. Scalars; a value of another type counts as absent.
    m_onboarded = prefs.getBool(keys::onboarded).value_or(false);
    m_tunnelSettings->restore(m_preferences.get());
    m_desktop->restore(m_preferences.get());

    // 7. The rules.
    m_rules->restore(m_preferences.get());

    // 8, 9. The picked location (not compared with the locations here), the protocol per location.
    m_catalogue->restoreChoices(m_preferences.get());

    // 11, 12, 14 read the secret keys, moved out of a settings file of an older release. The
    // keyring reads are asked for at once and used in their order.
    auto importedText = readSecureKey(keys::imported);
    auto subscription = readSecureKey(keys::subscription);
    auto token = readSecureKey(keys::token);
    auto apiConfig = readSecureKey(keys::apiConfig);

    // 10. The built-in server list.
    m_catalogue->setBuiltIn(readBuiltInLocations(
        m_env.serversFile.isEmpty() ? QDir(m_env.assetsFolder).filePath(QStringLiteral("servers.txt")) : m_env.serversFile));

    // 11. The imported text, and the subscription it came from.
    m_catalogue->restoreImported(co_await importedText);
    m_catalogue->restoreSubscription(co_await subscription);

    // 12, 13. The session and the account's address.
    m_account->restore(m_preferences.get(), co_await token);

    // 14. The last account configuration; one whose servers are malformed leaves the built-in list.
    if (const auto config = co_await apiConfig) {
        const Json decoded = Json::parse(config->toStdString(), nullptr, /*allow_exceptions=*/false);
        if (decoded.is_object()) {
            try {
                m_catalogue->applyAccountServers(decoded);
            } catch (const Failure &) {
                // As before the account answered: its next configuration replaces it.
            }
        }
    }

    // 15.
    m_catalogue->rebuild();

    m_restored = true;
    // 16.
    notifyListeners();
    Q_EMIT stateRestored();
    // 17. The account's configuration and the rules brought up to date in the background,
    // side by side.
    m_rules->setSignedIn(isSignedIn());
    if (isSignedIn())
        m_restoreRefresh.emplace(refreshAfterRestore());
    // The window may show meanwhile: the desktop proxy is no state of its screens.
    co_await proxyLeftBehind;
}

QCoro::Task<> AppController::refreshAfterRestore()
{
    auto rules = syncRulesNow();
    co_await refreshAccount();
    co_await std::move(rules);
}

QCoro::Task<> AppController::restoreRefreshDone()
{
    if (m_restoreRefresh)
        co_await *m_restoreRefresh;
}

QCoro::Task<> AppController::completeOnboarding()
{
    m_onboarded = true;
    const QPointer<AppController> self(this);
    co_await bestEffort(m_preferences->setBool(keys::onboarded, true));
    if (self)
        notifyListeners();
}

void AppController::completeOnboardingFromUi() { completeOnboarding(); }

void AppController::toggleConnectionFromUi() { toggleConnection(); }
void AppController::runProtocolTestFromUi() { runProtocolTest(); }

QString AppController::importPrefill() const
{
    const QString text = m_env.clipboard ? m_env.clipboard->text() : QString();
    return text.trimmed().isEmpty() ? QString() : text;
}

UiTask AppController::importFromUi(const QString &text) { return toUi(importForUi(text)); }

QCoro::Task<QVariantMap> AppController::importForUi(QString text)
{
    try {
        ImportOutcome outcome;
        if (isSubscriptionAddress(text))
            outcome = co_await importSubscription(text.trimmed());
        else
            outcome = co_await importServerText(std::move(text));
        co_return QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("message"), outcome.message()}};
    } catch (const NothingImported &failure) {
        co_return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("message"), QStringLiteral("Exception: ") + failure.message()}};
    } catch (const Failure &failure) {
        co_return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("message"), failure.message()}};
    }
}

QString AppController::statusSubLineText() const
{
    return statusSubLine(m_connection->status(), m_connection->connectedSince(), m_env.now(), m_catalogue->selectedLocation());
}

void AppController::applyAccountServers(const Json &accountConfig) { m_catalogue->applyAccountServers(accountConfig); }

void AppController::rebuildLocations() { m_catalogue->rebuild(); }

LocationList AppController::candidateLocations() const { return m_catalogue->candidateLocations(); }

int AppController::useServerTextForThisRun(const QString &text)
{
    LocationList imported = Catalogue::parseImport(text);
    ++m_importGeneration;
    m_catalogue->useImported(std::move(imported));
    m_catalogue->useSubscription(std::nullopt);
    return int(m_catalogue->importedLocations().size());
}

QCoro::Task<ImportOutcome> AppController::importServerText(QString text)
{
    ImportReading imported = Catalogue::readImport(text);
    ++m_importGeneration;
    // Stored first: an import the keyring cannot keep would vanish at the next start. A
    // subscription is forgotten before: a later start must not take the pasted text for its
    // answer (and an update would replace it).
    const QPointer<AppController> self(this);
    co_await m_env.secureStore->remove(secureKeyName(keys::subscription));
    if (!self)
        co_return ImportOutcome{};
    m_catalogue->useSubscription(std::nullopt);
    co_await m_env.secureStore->write(secureKeyName(keys::imported), text);
    if (!self)
        co_return ImportOutcome{};
    m_catalogue->useImported(std::move(imported.locations));
    co_return ImportOutcome{int(m_catalogue->importedLocations().size()), imported.skipped};
}

struct AppController::FetchedSubscription {
    SubscriptionAnswer answer;
    ImportReading imported;
};

QCoro::Task<AppController::FetchedSubscription> AppController::fetchSubscription(QString address, QString failing)
{
    const QPointer<AppController> self(this);
    FetchedSubscription fetched;
    try {
        const QUrl url = subscriptionUrl(address);
        const QNetworkProxy proxy = subscriptionProxy(m_connection->status(), m_connection->desktopNet());
        fetched.answer = co_await m_subscriptionFetcher->fetch(url, proxy);
        fetched.imported = Catalogue::readSubscription(fetched.answer.text);
    } catch (const Failure &failure) {
        throw Failure(failing + failure.message());
    }
    if (!self)
        throw Failure(failing + QStringLiteral("cancelled"));
    co_return fetched;
}

QCoro::Task<ImportOutcome> AppController::keepSubscription(QString text, Subscription subscription, ImportReading imported)
{
    // The text first, as a paste's: should the keyring take it and then refuse the address,
    // the next start shows these servers as a plain import.
    const QPointer<AppController> self(this);
    co_await m_env.secureStore->write(secureKeyName(keys::imported), text);
    if (!self)
        co_return ImportOutcome{};
    co_await m_env.secureStore->write(secureKeyName(keys::subscription), subscriptionRecordText(subscription));
    if (!self)
        co_return ImportOutcome{};
    m_subscriptionFailedAt.reset();
    m_catalogue->useImported(std::move(imported.locations));
    m_catalogue->useSubscription(std::move(subscription));
    co_return ImportOutcome{int(m_catalogue->importedLocations().size()), imported.skipped};
}

QCoro::Task<ImportOutcome> AppController::importSubscription(QString address)
{
    address = address.trimmed();
    FetchedSubscription fetched = co_await fetchSubscription(address, kNotImported);
    ++m_importGeneration;
    Subscription subscription{.url = address, .userinfo = fetched.answer.userinfo, .updated = m_env.now()};
    co_return co_await keepSubscription(fetched.answer.text, std::move(subscription), std::move(fetched.imported));
}

QCoro::Task<int> AppController::useSubscriptionForThisRun(QString address)
{
    FetchedSubscription fetched = co_await fetchSubscription(address.trimmed(), kNotImported);
    ++m_importGeneration;
    m_catalogue->useImported(std::move(fetched.imported.locations));
    m_catalogue->useSubscription(std::nullopt);
    co_return int(m_catalogue->importedLocations().size());
}

QCoro::Task<ImportOutcome> AppController::updateSubscription()
{
    if (!m_catalogue->subscription())
        throw Failure(kNotUpdated + QStringLiteral("there is no subscription to update"));
    if (m_catalogue->subscriptionUpdating())
        throw Failure(kNotUpdated + QStringLiteral("an update is already running"));
    const Subscription current = *m_catalogue->subscription();
    const quint64 generation = m_importGeneration;
    const QPointer<AppController> self(this);
    m_catalogue->setSubscriptionUpdating(true);
    const auto updated = qScopeGuard([self] {
        if (self)
            self->m_catalogue->setSubscriptionUpdating(false);
    });
    FetchedSubscription fetched = co_await fetchSubscription(current.url, kNotUpdated);
    if (generation != m_importGeneration)
        throw Failure(kNotUpdated + QStringLiteral("other servers were imported meanwhile"));
    ++m_importGeneration;
    // The answer's figures replace the last ones, also by none: old figures would mislead.
    Subscription refreshed{.url = current.url, .userinfo = fetched.answer.userinfo, .updated = m_env.now()};
    co_return co_await keepSubscription(fetched.answer.text, std::move(refreshed), std::move(fetched.imported));
}

QCoro::Task<bool> AppController::updateSubscriptionIfDue()
{
    const std::optional<Subscription> &subscription = m_catalogue->subscription();
    if (!m_restored || !subscription || !m_catalogue->subscriptionAutoUpdate() || m_catalogue->subscriptionUpdating())
        co_return false;
    const QDateTime now = m_env.now();
    if (subscription->updated && !longAgo(*subscription->updated, now, kUpdateEverySecs))
        co_return false;
    if (m_subscriptionFailedAt && !longAgo(*m_subscriptionFailedAt, now, kRetryAfterFailureSecs))
        co_return false;
    const QPointer<AppController> self(this);
    QString failure;
    try {
        co_await updateSubscription();
    } catch (const Failure &refused) {
        failure = refused.message();
    }
    if (self && !failure.isEmpty()) {
        m_subscriptionFailedAt = now;
        Q_EMIT userMessage(failure);
    }
    co_return true;
}

void AppController::startSubscriptionUpdates()
{
    if (!m_subscriptionSchedule) {
        m_subscriptionSchedule = new QTimer(this);
        m_subscriptionSchedule->setInterval(kScheduleLook);
        connect(m_subscriptionSchedule, &QTimer::timeout, this, [this] { updateSubscriptionIfDue(); });
    }
    m_subscriptionSchedule->start();
    updateSubscriptionIfDue();
}

QCoro::Task<> AppController::setSubscriptionAutoUpdate(bool enabled)
{
    const QPointer<AppController> self(this);
    const bool changed = co_await m_catalogue->setSubscriptionAutoUpdate(enabled);
    // Turned on in a running Velmora: an update that is due comes now, not at the next look.
    if (self && changed && enabled && m_subscriptionSchedule && m_subscriptionSchedule->isActive())
        updateSubscriptionIfDue();
}

UiTask AppController::updateSubscriptionFromUi() { return toUi(updateSubscriptionForUi()); }

QCoro::Task<QVariantMap> AppController::updateSubscriptionForUi()
{
    try {
        const ImportOutcome outcome = co_await updateSubscription();
        QString message = QStringLiteral("Subscription updated: %1 location(s)").arg(outcome.locations);
        if (!outcome.skipped.isEmpty())
            message += QStringLiteral(" · ") + outcome.skipped;
        co_return uiResult(true, message);
    } catch (const Failure &failure) {
        co_return uiResult(false, failure.message());
    }
}

void AppController::setSubscriptionAutoUpdateFromUi(bool enabled) { setSubscriptionAutoUpdate(enabled); }

QCoro::Task<> AppController::toggleConnection()
{
    const VpnStatus status = m_connection->status();
    if (status == VpnStatus::Connected || status == VpnStatus::Connecting) {
        co_await disconnect();
        co_return;
    }
    if (m_catalogue->isEmpty()) {
        m_connection->say(QStringLiteral("Import a server config first"));
        co_return;
    }
    // The chosen applications as the tunnel can match them, found afresh at each connect.
    QStringList splitIds(m_tunnelSettings->splitApps().cbegin(), m_tunnelSettings->splitApps().cend());
    splitIds.sort();
    QList<AppExecutables> splitPrograms;
    if (!splitIds.isEmpty() && m_env.appExecutables)
        splitPrograms = m_env.appExecutables(splitIds);
    // Tags stay unique across locations, or sing-box refuses the whole configuration.
    // (The plan is a local: GCC 12 mishandles a braced temporary inside a co_await.)
    TunnelPlan plan{.endpoints = withUniqueTags(m_catalogue->endpointsForConnection()),
                    .ipv6 = m_tunnelSettings->ipv6(),
                    .proxyMode = m_tunnelSettings->proxyMode(),
                    .rules = m_rules->rules(),
                    .splitMode = m_tunnelSettings->splitMode(),
                    .splitApps = m_tunnelSettings->splitApps(),
                    .splitPrograms = std::move(splitPrograms),
                    .connectivityCheckUrl = connectivityCheckUrl(),
                    .setSystemProxy = m_env.setSystemProxy};
    co_await m_connection->start(std::move(plan));
}

QCoro::Task<> AppController::disconnect()
{
    // A running protocol test belongs to this connection: it ends without writing.
    m_prober->cancel(/*clear=*/false);
    const QPointer<AppController> self(this);
    co_await m_connection->stop();
    if (self)
        m_prober->clearResults();
}

QCoro::Task<> AppController::reconnectIfConnected()
{
    if (m_connection->status() != VpnStatus::Connected)
        co_return;
    const QPointer<AppController> self(this);
    co_await disconnect();
    if (self)
        co_await toggleConnection();
}

QCoro::Task<> AppController::selectLocation(std::optional<QString> id) { co_await m_catalogue->select(std::move(id)); }

QCoro::Task<> AppController::setProtocolChoice(QString locationId, QString key)
{
    const QPointer<AppController> self(this);
    co_await m_catalogue->setProtocolChoice(std::move(locationId), std::move(key));
    if (self && m_connection->status() == VpnStatus::Connected)
        reconnectIfConnected();
}

QCoro::Task<> AppController::setProxyMode(ProxyMode mode)
{
    // (Awaited apart from the test: GCC 12 miscompiles a co_await inside an if condition.)
    const QPointer<AppController> self(this);
    const bool changed = co_await m_tunnelSettings->setProxyMode(mode);
    if (self && changed)
        co_await reconnectIfConnected();
}

QCoro::Task<> AppController::setIpv6(bool enabled)
{
    const QPointer<AppController> self(this);
    const bool changed = co_await m_tunnelSettings->setIpv6(enabled);
    if (self && changed)
        co_await reconnectIfConnected();
}

QCoro::Task<> AppController::setSplitTunnelling(SplitMode mode, QStringList apps)
{
    const QPointer<AppController> self(this);
    const bool changed = co_await m_tunnelSettings->setSplitTunnelling(mode, std::move(apps));
    if (self && changed)
        co_await reconnectIfConnected();
}

QCoro::Task<> AppController::setStartAtLogin(bool enabled) { co_await m_desktop->setStartAtLogin(enabled); }
QCoro::Task<> AppController::setConnectOnStart(bool enabled) { co_await m_desktop->setConnectOnStart(enabled); }
QCoro::Task<> AppController::setKeepInTray(bool enabled) { co_await m_desktop->setKeepInTray(enabled); }
QCoro::Task<> AppController::setNotifications(bool enabled) { co_await m_desktop->setNotifications(enabled); }

QCoro::Task<bool> AppController::connectOnStartIfAsked()
{
    // A tunnel found running, or one the user started meanwhile, is left as it is.
    if (!m_desktop->connectOnStart() || m_connection->status() != VpnStatus::Disconnected)
        co_return false;
    const QPointer<AppController> self(this);
    co_await toggleConnection();
    if (!self)
        co_return true;
    if (m_connection->status() == VpnStatus::Connected) {
        const Location *location = selectedLocation();
        m_desktop->notify(QStringLiteral("Velmora connected"),
                          location ? QStringLiteral("Connected to %1").arg(location->name)
                                   : QStringLiteral("Connected with Smart Location"));
    } else {
        m_desktop->notify(QStringLiteral("Velmora could not connect"),
                          m_connection->statusMessage().isEmpty() ? statusTitle(m_connection->status())
                                                                  : m_connection->statusMessage());
    }
    co_return true;
}

TrayState AppController::trayState() const
{
    TrayState state{.status = status(),
                    .selectedId = selectedLocationId(),
                    .selectedName = QStringLiteral("Smart Location"),
                    .locations = {},
                    .proxyMode = proxyMode()};
    if (const Location *location = selectedLocation())
        state.selectedName = location->name;
    for (const auto &location : locations())
        state.locations.append({location->id, location->name});
    return state;
}

bool AppController::activateTrayEntry(const QString &id)
{
    if (id == trayAction::toggle) {
        toggleConnection();
    } else if (id == trayAction::smartMode || id == trayAction::secureMode) {
        setProxyMode(id == trayAction::smartMode ? ProxyMode::Smart : ProxyMode::Secure);
    } else if (id == trayAction::smartLocation || id.startsWith(trayAction::locationPrefix)) {
        std::optional<QString> location;
        if (id != trayAction::smartLocation)
            location = id.mid(trayAction::locationPrefix.size());
        // As in the picker: the choice is stored, and a running tunnel moves to it.
        moveToLocation(std::move(location));
    } else {
        return false;
    }
    return true;
}

QCoro::Task<> AppController::moveToLocation(std::optional<QString> id)
{
    // Decided now: a connect begun while the choice is being stored already uses it.
    const quint64 attempt = m_connection->attempt();
    const bool wasConnected = status() == VpnStatus::Connected;
    const QPointer<AppController> self(this);
    co_await selectLocation(std::move(id));
    if (self && wasConnected && m_connection->attempt() == attempt)
        co_await reconnectIfConnected();
}

QCoro::Task<> AppController::prepareToQuit()
{
    if (m_connection->status() != VpnStatus::Disconnected)
        co_await disconnect();
}

QString AppController::connectivityCheckUrl() const
{
    return m_env.connectivityCheckUrl.isEmpty() ? defaultConnectivityCheckUrl() : m_env.connectivityCheckUrl;
}

QCoro::Task<> AppController::runProtocolTest()
{
    if (m_connection->status() != VpnStatus::Connected || m_connection->activeEndpoints().isEmpty())
        co_return;
    co_await m_prober->test(m_connection->activeEndpoints(), QUrl(connectivityCheckUrl()));
}

QCoro::Task<> AppController::measureLatencies() { co_await m_prober->measureLatencies(m_catalogue->locations()); }

const LocationList &AppController::locations() const { return m_catalogue->locations(); }
const std::optional<QString> &AppController::selectedLocationId() const { return m_catalogue->selectedLocationId(); }
const Location *AppController::selectedLocation() const { return m_catalogue->selectedLocation(); }
const QMap<QString, QString> &AppController::protocolChoice() const { return m_catalogue->protocolChoice(); }
const LocationList &AppController::importedLocations() const { return m_catalogue->importedLocations(); }
const LocationList &AppController::accountLocations() const { return m_catalogue->accountLocations(); }
const LocationList &AppController::catalogueLocations() const { return m_catalogue->builtInLocations(); }
VpnStatus AppController::status() const { return m_connection->status(); }
const QString &AppController::statusMessage() const { return m_connection->statusMessage(); }
const std::optional<QDateTime> &AppController::connectedSince() const { return m_connection->connectedSince(); }
const QList<Endpoint> &AppController::activeEndpoints() const { return m_connection->activeEndpoints(); }
const ProbeResults &AppController::probeResults() const { return m_prober->results(); }
bool AppController::probing() const { return m_prober->probing(); }
ProxyMode AppController::proxyMode() const { return m_tunnelSettings->proxyMode(); }
bool AppController::ipv6() const { return m_tunnelSettings->ipv6(); }
SplitMode AppController::splitMode() const { return m_tunnelSettings->splitMode(); }
const QSet<QString> &AppController::splitApps() const { return m_tunnelSettings->splitApps(); }

bool AppController::isSignedIn() const { return m_account->isSignedIn(); }
qint64 AppController::deviceLimit() const { return m_account->deviceLimit(); }
const std::optional<QString> &AppController::email() const { return m_account->email(); }

QCoro::Task<> AppController::requestCode(QString email) { co_await m_account->requestCode(std::move(email)); }

QCoro::Task<> AppController::completeSignIn(QString code)
{
    const QPointer<AppController> self(this);
    co_await m_account->verifyCode(std::move(code));
    if (self)
        co_await refreshAccount();
    if (self)
        syncRulesNow();
}

QCoro::Task<> AppController::refreshAccount()
{
    if (!isSignedIn())
        co_return;
    const QPointer<AppController> self(this);
    bool signedOut = false;
    try {
        const Json config = co_await m_account->fetchConfig();
        if (!self)
            co_return;
        m_catalogue->applyAccountServers(config);
        co_await m_account->storeConfig(config);
        if (!self)
            co_return;
        m_catalogue->rebuild();
        notifyListeners();
    } catch (const ApiError &error) {
        signedOut = error.status() == 401;
    } catch (const Failure &) {
        // The configuration in force stays.
    }
    if (signedOut && self)
        co_await signOut(/*skipServer=*/true);
}

QCoro::Task<> AppController::signOut(bool skipServer)
{
    const QPointer<AppController> self(this);
    co_await m_account->endSession(skipServer);
    if (!self)
        co_return;
    m_catalogue->forgetAccountServers();
    m_catalogue->rebuild();
    notifyListeners();
}

void AppController::enterDeviceLimit(const ApiError &error) { m_account->enterDeviceLimit(error); }

void AppController::cancelDeviceLimit() { m_account->cancelDeviceLimit(); }

QCoro::Task<bool> AppController::resumeAfterLimit()
{
    const QPointer<AppController> self(this);
    const bool resumed = co_await m_account->resume();
    if (resumed && self) {
        co_await refreshAccount();
        if (self)
            notifyListeners();
    }
    co_return resumed;
}

QCoro::Task<> AppController::loadDevices() { co_await m_account->loadDevices(); }

QCoro::Task<> AppController::removeDevice(QString id)
{
    const QPointer<AppController> self(this);
    const bool thisComputer = m_account->thisDeviceId() == id;
    co_await m_account->deleteDevice(id);
    if (!self)
        co_return;
    if (thisComputer) {
        co_await disconnect();
        if (self && m_account->isConfigured())
            co_await signOut(/*skipServer=*/true);
    } else if (m_account->deviceLimitPending()) {
        co_await resumeAfterLimit();
    }
}

QCoro::Task<> AppController::setDeviceLocked(QString id, bool locked) { co_await m_account->setDeviceLocked(std::move(id), locked); }

QCoro::Task<QVariantMap> AppController::forUi(QCoro::Task<> operation)
{
    try {
        co_await std::move(operation);
        co_return uiResult(true);
    } catch (const ApiError &error) {
        co_return uiResult(false, error.message(), error.code());
    } catch (const Failure &failure) {
        co_return uiResult(false, failure.message());
    }
}

UiTask AppController::requestCodeFromUi(const QString &email) { return toUi(forUi(requestCode(email))); }
UiTask AppController::completeSignInFromUi(const QString &code) { return toUi(forUi(completeSignIn(code))); }
UiTask AppController::signOutFromUi() { return toUi(forUi(signOut(false))); }
UiTask AppController::removeDeviceFromUi(const QString &id) { return toUi(forUi(removeDevice(id))); }
UiTask AppController::setDeviceLockedFromUi(const QString &id, bool locked) { return toUi(forUi(setDeviceLocked(id, locked))); }
void AppController::loadDevicesFromUi() { loadDevices(); }
void AppController::cancelDeviceLimitFromUi() { cancelDeviceLimit(); }

namespace {
// The rules as the account takes them; its refusal is told, anything else is being offline.
QCoro::Task<Json> sendRules(QPointer<ApiClient> api, Json rules)
{
    if (!api)
        throw Failure(QStringLiteral("cancelled"));
    try {
        const Json answer = co_await api->syncRules(std::move(rules));
        co_return answer;
    } catch (const ApiError &error) {
        if (error.status() == 0)
            throw;
        throw SyncRefused(error.message());
    }
}
} // namespace

const QList<Rule> &AppController::rules() const { return m_rules->rules(); }

QCoro::Task<std::optional<QString>> AppController::saveRule(Rule rule)
{
    if (auto refusal = m_rules->put(std::move(rule)))
        co_return refusal;
    co_await afterRulesChanged();
    co_return std::nullopt;
}

QCoro::Task<> AppController::deleteRule(QString id)
{
    if (m_rules->markDeleted(id))
        co_await afterRulesChanged();
}

QCoro::Task<> AppController::setRuleEnabled(Rule rule, bool enabled)
{
    rule.enabled = enabled;
    co_await saveRule(std::move(rule));
}

QCoro::Task<int> AppController::addPresetRules(RulePreset preset)
{
    const QPointer<AppController> self(this);
    int added = 0;
    for (const QString &value : preset.values) {
        if (!self)
            break;
        if (m_rules->isDuplicate(RuleType::DomainSuffix, value, std::nullopt))
            continue;
        Rule rule{.id = newRuleId(), .type = RuleType::DomainSuffix, .value = value, .action = preset.action};
        const auto refusal = co_await saveRule(std::move(rule));
        if (!refusal)
            ++added;
    }
    co_return added;
}

QCoro::Task<> AppController::afterRulesChanged()
{
    const QPointer<AppController> self(this);
    co_await m_rules->store();
    if (!self)
        co_return;
    notifyListeners();
    co_await reconnectIfConnected();
    if (self)
        syncRulesNow();
}

QCoro::Task<> AppController::syncRulesNow()
{
    if (!isSignedIn() || m_rules->syncing())
        co_return;
    const QPointer<AppController> self(this);
    const QPointer<ApiClient> api(m_account->api());
    // (The transport is a local: GCC 12 mishandles a temporary inside a co_await.)
    UserRules::SyncTransport transport = [api](Json rules) { return sendRules(api, std::move(rules)); };
    const UserRules::SyncResult result = co_await m_rules->synchronise(std::move(transport));
    if (!self)
        co_return;
    if (result.activeRulesChanged)
        co_await reconnectIfConnected();
    if (!self)
        co_return;
    m_rules->finishSync();
    // Changes made while the answer was out: the account has not seen them yet.
    if (result.changedMeanwhile)
        syncRulesNow();
}

QCoro::Task<AppController::TypedRuleSave> AppController::saveTypedRule(std::optional<QString> id, RuleType type, QString value,
                                                                        RuleAction action)
{
    TypedRuleSave result;
    const NormalizedValue normalized = normalizeRuleValue(type, value);
    if (!normalized.ok())
        result.refusal = normalized.error;
    else if (m_rules->isDuplicate(type, normalized.value, id))
        result.refusal = QStringLiteral("That rule already exists");
    if (result.refusal)
        co_return result;
    Rule rule;
    if (const Rule *edited = id ? m_rules->find(*id) : nullptr)
        rule = *edited;
    else
        rule = Rule{.id = newRuleId(), .enabled = true, .deleted = false};
    rule.type = type;
    rule.value = normalized.value;
    rule.action = action;
    const QString savedId = rule.id;
    result.refusal = co_await saveRule(std::move(rule));
    if (!result.refusal)
        result.id = savedId;
    co_return result;
}

QCoro::Task<QVariantMap> AppController::saveRuleForUi(QString id, QString type, QString value, QString action)
{
    const auto ruleType = ruleTypeFromJsonName(type);
    const auto ruleAction = ruleActionFromName(action);
    if (!ruleType || !ruleAction)
        co_return uiResult(false, QStringLiteral("Unknown rule type or action"));
    const std::optional<QString> editedId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    const TypedRuleSave saved = co_await saveTypedRule(editedId, *ruleType, value, *ruleAction);
    co_return saved.refusal ? uiResult(false, *saved.refusal) : uiResult(true);
}

UiTask AppController::saveRuleFromUi(const QString &id, const QString &type, const QString &value, const QString &action)
{
    return toUi(saveRuleForUi(id, type, value, action));
}

void AppController::deleteRuleFromUi(const QString &id) { deleteRule(id); }

void AppController::setRuleEnabledFromUi(const QString &id, bool enabled)
{
    if (const Rule *rule = m_rules->find(id))
        setRuleEnabled(*rule, enabled);
}

QCoro::Task<QVariantMap> AppController::addPresetForUi(int index)
{
    const QList<RulePreset> &presets = rulePresets();
    if (index < 0 || index >= presets.size())
        co_return uiResult(false);
    const RulePreset preset = presets[index];
    const int added = co_await addPresetRules(preset);
    co_return uiResult(true, UserRules::presetMessage(preset, added));
}

UiTask AppController::addPresetFromUi(int index) { return toUi(addPresetForUi(index)); }

void AppController::syncRulesFromUi() { syncRulesNow(); }

int AppController::openSplitTunnellingFromUi() { return m_splitAppsEditor->open(splitMode(), splitApps()); }
void AppController::setProxyModeFromUi(ProxyMode mode) { setProxyMode(mode); }
void AppController::setIpv6FromUi(bool enabled) { setIpv6(enabled); }

namespace {
// A change of a General setting, its refusal told as a message.
QCoro::Task<> telling(QPointer<AppController> controller, QCoro::Task<> change)
{
    QString refusal;
    try {
        co_await std::move(change);
    } catch (const Failure &failure) {
        refusal = failure.message();
    }
    if (controller && !refusal.isEmpty())
        Q_EMIT controller->userMessage(refusal);
}
} // namespace

void AppController::setStartAtLoginFromUi(bool enabled) { telling(this, setStartAtLogin(enabled)); }
void AppController::setConnectOnStartFromUi(bool enabled) { telling(this, setConnectOnStart(enabled)); }
void AppController::setKeepInTrayFromUi(bool enabled) { telling(this, setKeepInTray(enabled)); }
void AppController::setNotificationsFromUi(bool enabled) { telling(this, setNotifications(enabled)); }

QVariantMap AppController::helpTopic(const QString &key) const
{
    const HelpTopic *topic = findHelpTopic(key);
    if (!topic)
        return {};
    return {{QStringLiteral("title"), topic->title},
            {QStringLiteral("paragraphs"), topic->paragraphs},
            {QStringLiteral("example"), topic->example}};
}

QString AppController::helpTooltip(const QString &key) const { return velmora::helpTooltip(key); }

UiTask AppController::countDevicesFromUi()
{
    return toUi([](QPointer<Account> account) -> QCoro::Task<int> {
        if (!account)
            co_return -1;
        const auto devices = co_await account->fetchDevices();
        co_return devices ? int(devices->size()) : -1;
    }(m_account));
}

UiTask AppController::emailSupportFromUi()
{
    const bool opened = m_support->emailSupport();
    return toUi(resultNow(uiResult(opened, opened ? QString() : m_support->noMailProgramMessage())));
}

UiTask AppController::openLiveChatFromUi() { return toUi(resultNow(uiResult(m_support->openLiveChat()))); }

UiTask AppController::sendLogsFromUi()
{
    QVariantMap result = uiResult(true);
    try {
        m_support->sendLogs();
    } catch (const std::exception &failure) {
        result = uiResult(false, QStringLiteral("Could not share logs: ") + QString::fromStdString(failure.what()));
    }
    return toUi(resultNow(std::move(result)));
}

UiTask AppController::readLogsFromUi()
{
    // Read from a later step of the event loop, as every reader of the log does: the screen
    // shows "Loading…" until then.
    return toUi([](QPointer<Support> support) -> QCoro::Task<QVariantMap> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        try {
            if (!support)
                throw Failure(QStringLiteral("Velmora is closing"));
            co_return uiResult(true, support->logText());
        } catch (const std::exception &failure) {
            co_return uiResult(false, QStringLiteral("Could not read logs: ") + QString::fromStdString(failure.what()));
        }
    }(m_support));
}

QString AppController::logsForCopy(const QString &shownText) const
{
    return logsCopyText(status(), statusMessage(), probeResults(), shownText);
}

bool AppController::copyLogs(const QString &shownText)
{
    if (!m_env.clipboard)
        return false;
    m_env.clipboard->setText(logsForCopy(shownText));
    return true;
}

QString AppController::assetsUrl() const { return QUrl::fromLocalFile(m_env.assetsFolder).toString(); }

} // namespace velmora
