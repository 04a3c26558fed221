#include "controller/appcontroller.h"

#include "account/account.h"
#include "catalogue/catalogue.h"
#include "catalogue/subscription.h"
#include "connection/connection.h"
#include "core/failure.h"
#include "core/protocols.h"
#include "core/spawn.h"
#include "desktop/desktop.h"
#include "platform/platform.h"
#include "probes/protocolprober.h"
#include "rules/userrules.h"
#include "splitapps/splitappseditor.h"
#include "support/support.h"
#include "tunnel/configbuilder.h"
#include "tunnel/singboxrunner.h"
#include "tunnelsettings/tunnelsettings.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

namespace velmora {

namespace {
AppController *g_controller = nullptr;

#ifndef VELMORA_API_BASE_URLS
#define VELMORA_API_BASE_URLS ""
#endif

QString checkUrlOf(const AppEnvironment &env)
{
    return env.connectivityCheckUrl.isEmpty() ? defaultConnectivityCheckUrl() : env.connectivityCheckUrl;
}
} // namespace

AppController::AppController(AppEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_connection(new Connection(m_env.runner, m_env.now, m_env.chooseDesktopNet, this))
    , m_prober(new ProtocolProber(QUrl(checkUrlOf(m_env)), this))
    , m_tunnelSettings(new TunnelSettings(this))
    , m_catalogue(new Catalogue(m_env.secureStore, m_env.clipboard, m_env.now, this))
    , m_account(new Account(m_env.apiBaseUrls.value_or(QStringLiteral(VELMORA_API_BASE_URLS)), m_env.secureStore, m_env.now, this))
    , m_rules(new UserRules(m_env.now, this))
    , m_support(new Support(m_env.supportSettings.value_or(Support::builtInSettings()), m_env.urlLauncher, m_env.clipboard, this))
    , m_splitAppsEditor(new SplitAppsEditor(m_env.appList, this))
    , m_desktop(new Desktop(m_env.setStartAtLogin, m_env.notifier, this))
{
    // Every feature's change is a change of the whole state. (Support changes with the
    // account alone, whose change is already told.)
    connect(m_connection, &Connection::changed, this, &AppController::changed);
    connect(m_prober, &ProtocolProber::changed, this, &AppController::changed);
    connect(m_tunnelSettings, &TunnelSettings::changed, this, &AppController::changed);
    connect(m_catalogue, &Catalogue::changed, this, &AppController::changed);
    connect(m_account, &Account::changed, this, &AppController::changed);
    connect(m_rules, &UserRules::changed, this, &AppController::changed);
    connect(m_desktop, &Desktop::changed, this, &AppController::changed);
    connect(m_catalogue, &Catalogue::subscriptionChanged, this, &AppController::changed);
    connect(m_catalogue, &Catalogue::userMessage, this, &AppController::userMessage);
    connect(m_desktop, &Desktop::userMessage, this, &AppController::userMessage);

    // What a connect is made of, asked at each connect.
    m_connection->setPlanner([this]() -> std::optional<TunnelPlan> {
        if (m_catalogue->isEmpty())
            return std::nullopt;
        // The chosen applications as the tunnel can match them, found afresh at each connect.
        QStringList splitIds(m_tunnelSettings->splitApps().cbegin(), m_tunnelSettings->splitApps().cend());
        splitIds.sort();
        QList<AppExecutables> splitPrograms;
        if (!splitIds.isEmpty() && m_env.appExecutables)
            splitPrograms = m_env.appExecutables(splitIds);
        ConnectionEndpoints endpoints = m_catalogue->connectionEndpoints();
        return TunnelPlan{.endpoints = std::move(endpoints.endpoints),
                          .alternatives = std::move(endpoints.alternatives),
                          .automaticProtocol = endpoints.automatic,
                          .ipv6 = m_tunnelSettings->ipv6(),
                          .proxyMode = m_tunnelSettings->proxyMode(),
                          .rules = m_rules->rules(),
                          .splitMode = m_tunnelSettings->splitMode(),
                          .splitApps = m_tunnelSettings->splitApps(),
                          .splitPrograms = std::move(splitPrograms),
                          .connectivityCheckUrl = checkUrlOf(m_env),
                          .setSystemProxy = m_env.setSystemProxy};
    });
    // One place decides reconnects: whatever the tunnel is built from says so, and a running
    // tunnel reconnects once per burst of such changes.
    connect(m_catalogue, &Catalogue::connectionChoiceChanged, m_connection, &Connection::reconnectSoon);
    connect(m_tunnelSettings, &TunnelSettings::routingChanged, m_connection, &Connection::reconnectSoon);
    connect(m_rules, &UserRules::activeRulesChanged, m_connection, &Connection::reconnectSoon);

    // The protocol test follows the tunnel: two seconds after it comes up, and a disconnect
    // ends a running test and then clears the results.
    connect(m_connection, &Connection::established, m_prober, [this] { m_prober->tunnelUp(m_connection->testedEndpoints()); });
    connect(m_connection, &Connection::disconnecting, m_prober, &ProtocolProber::tunnelDown);
    connect(m_connection, &Connection::reconnecting, m_prober, &ProtocolProber::tunnelDown);
    connect(m_connection, &Connection::stoppedOnItsOwn, m_prober, &ProtocolProber::tunnelDown);
    connect(m_connection, &Connection::disconnected, m_prober, &ProtocolProber::clearResults);
    // A test ends with its verdict under the status; a protocol found blocked is notified.
    connect(m_prober, &ProtocolProber::finished, m_connection, [this](ProbeVerdict verdict) {
        m_connection->say(probeVerdictText(verdict), probeVerdictTone(verdict));
        const ProbeResults &results = m_prober->results();
        const bool anyWorks = std::any_of(results.cbegin(), results.cend(), [](const ProbeRow &row) { return row.result.works(); });
        if (verdict != ProbeVerdict::AllWell && !anyWorks)
            m_desktop->notify(QStringLiteral("Protocol blocked"), probeVerdictText(verdict));
    });
    // Latencies are written into the catalogue's locations, each shown as it arrives.
    connect(m_prober, &ProtocolProber::latencyMeasured, m_catalogue, &Catalogue::locationsMeasured);
    // Subscriptions come through the tunnel's local proxy while it carries the desktop's traffic.
    m_catalogue->setFetchProxy([this] { return subscriptionProxy(m_connection->status(), m_connection->desktopNet()); });
    // What happens while the user looks elsewhere is told in a notification.
    connect(m_connection, &Connection::stoppedOnItsOwn, m_desktop,
            [this](const QString &message) { m_desktop->notify(QStringLiteral("Velmora disconnected"), message); });
    connect(m_connection, &Connection::healed, m_desktop, &Desktop::notify);
    // "Switch to Trojan" while a fixed protocol heals: the protocol of the tunnel's locations
    // changes, and the connection follows it as any change of choice.
    connect(m_connection, &Connection::protocolChoiceAsked, m_catalogue, [this](const QString &protocol) {
        const LocationList candidates = m_catalogue->candidateLocations();
        for (const LocationPtr &location : candidates)
            spawn(m_catalogue->setProtocolChoice(location->id, protocol));
    });
    // The tunnel heals as the user allows, and is checked at once when the network changes.
    m_connection->setTimings(m_env.connectionTimings);
    connect(m_tunnelSettings, &TunnelSettings::changed, m_connection,
            [this] { m_connection->setSwitchProtocols(m_tunnelSettings->switchProtocols()); });
    if (m_env.watchNetwork)
        m_networkWatch = m_env.watchNetwork([connection = QPointer<Connection>(m_connection)] {
            if (connection)
                connection->checkSoon();
        });

    // The account: its configuration gives the account's locations, its session the rules'
    // way to the account; this computer removed from it ends the tunnel.
    m_account->setConfigConsumer([this](const Json &config) { m_catalogue->useAccountConfig(config); });
    connect(m_account, &Account::signedOut, m_catalogue, &Catalogue::forgetAccount);
    connect(m_account, &Account::thisComputerRemoved, m_connection, [this] { spawn(m_connection->disconnect()); });
    m_rules->setSyncTransport([account = QPointer<Account>(m_account)](Json rules) -> QCoro::Task<Json> {
        if (!account)
            throw Failure(QStringLiteral("cancelled"));
        co_return co_await account->syncRules(std::move(rules));
    });
    connect(m_account, &Account::changed, m_rules, [this] { m_rules->setSignedIn(m_account->isSignedIn()); });
    connect(m_account, &Account::sessionStarted, m_rules, [this] { spawn(m_rules->syncNow()); });
    // Support's Live chat screen names the signed-in user.
    connect(m_account, &Account::changed, m_support, &Support::accountChanged);

    // sing-box's output is the log; each start begins a new one.
    if (m_env.runner) {
        connect(m_env.runner.get(), &SingBoxRunner::lineReceived, m_support, &Support::appendLogLine);
        connect(m_env.runner.get(), &SingBoxRunner::outputCleared, m_support, &Support::clearLog);
    }
    // The diagnostic report reads the state when it is built.
    m_support->setFacts([this] {
        const Location *location = m_catalogue->selectedLocation();
        const auto &id = m_catalogue->selectedLocationId();
        QList<std::pair<QString, QString>> probeLines;
        for (const ProbeRow &row : m_prober->results())
            probeLines.append({row.tag, row.result.text()});
        return DiagnosticFacts{.deviceModel = platform::deviceKind(),
                               .osVersion = platform::osVersion(),
                               .email = m_account->email(),
                               .serverName = location ? std::optional<QString>(location->name) : std::nullopt,
                               .protocolKey = id ? m_catalogue->protocolChoice().value(*id, protocol::Auto) : protocol::Auto,
                               .proxyMode = m_tunnelSettings->proxyMode(),
                               .status = m_connection->status(),
                               .statusMessage = m_connection->statusMessage(),
                               .probeResults = std::move(probeLines),
                               .runnerLastError = [runner = m_env.runner] { return runner ? runner->lastError() : QString(); }};
    });
    // The split tunnelling screen starts from the stored selection, and its edits are stored
    // as they happen; its own state (list, search, loading) is the screen's.
    m_splitAppsEditor->setStoredSelection(
        [this] { return std::pair{m_tunnelSettings->splitMode(), m_tunnelSettings->splitApps()}; });
    connect(m_splitAppsEditor, &SplitAppsEditor::saveRequested, m_tunnelSettings,
            [this](SplitMode mode, const QStringList &apps) { spawn(m_tunnelSettings->setSplitTunnelling(mode, apps)); });
}

AppController::~AppController()
{
    if (g_controller == this)
        g_controller = nullptr;
}

AppController *AppController::global() { return g_controller; }

void AppController::setGlobal(AppController *controller) { g_controller = controller; }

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
    m_connection->setSwitchProtocols(m_tunnelSettings->switchProtocols());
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

    // 14. The last account configuration; one whose servers are malformed leaves the built-in
    // list until the account's next configuration replaces it.
    if (const auto config = co_await apiConfig) {
        const Json decoded = Json::parse(config->toStdString(), nullptr, /*allow_exceptions=*/false);
        if (decoded.is_object()) {
            try {
                m_catalogue->applyAccountServers(decoded);
            } catch (const Failure &failure) {
                qWarning().noquote() << "The stored account configuration is not used:" << failure.message();
            }
        }
    }

    // 15.
    m_catalogue->rebuild();

    m_restored = true;
    // 16.
    Q_EMIT changed();
    Q_EMIT stateRestored();
    // 17. The account's configuration and the rules brought up to date in the background,
    // side by side.
    m_rules->setSignedIn(m_account->isSignedIn());
    if (m_account->isSignedIn())
        m_restoreRefresh.emplace(refreshAfterRestore());
    // The window may show meanwhile: the desktop proxy is no state of its screens.
    co_await proxyLeftBehind;
}

QCoro::Task<> AppController::refreshAfterRestore()
{
    auto rules = m_rules->syncNow();
    co_await m_account->refreshAccount();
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
        Q_EMIT changed();
}

void AppController::completeOnboardingFromUi() { spawn(completeOnboarding()); }

QCoro::Task<bool> AppController::adoptLeftRunning() { co_return co_await m_connection->adoptRunning(); }

QCoro::Task<bool> AppController::connectOnStartIfAsked()
{
    // A tunnel found running, or one the user started meanwhile, is left as it is.
    if (!m_desktop->connectOnStart() || m_connection->status() != VpnStatus::Disconnected)
        co_return false;
    const QPointer<AppController> self(this);
    co_await m_connection->connectTunnel();
    if (!self)
        co_return true;
    if (m_connection->status() == VpnStatus::Connected) {
        const Location *location = m_catalogue->selectedLocation();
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

QCoro::Task<> AppController::prepareToQuit()
{
    if (m_connection->status() != VpnStatus::Disconnected)
        co_await m_connection->disconnect();
}

QString AppController::assetsUrl() const { return QUrl::fromLocalFile(m_env.assetsFolder).toString(); }

} // namespace velmora
