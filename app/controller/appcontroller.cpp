#include "controller/appcontroller.h"

#include "catalogue/locationlists.h"
#include "tunnel/configbuilder.h"
#include "core/displaytexts.h"
#include "core/failure.h"
#include "probes/protocolprober.h"
#include "tunnelsettings/tunnelsettings.h"
#include "catalogue/servertext.h"
#include "tunnel/singboxrunner.h"

#include <QDir>
#include <QFile>

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace velmora {

namespace {
AppController *g_controller = nullptr;

// The stored `proto` text as a map of location id → protocol key; none unless it is a
// JSON object whose values are all strings.
std::optional<QMap<QString, QString>> decodeProtocolChoice(const QString &text)
{
    const std::string utf8 = text.toStdString();
    const Json parsed = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    QMap<QString, QString> choice;
    for (const auto &[id, key] : parsed.items()) {
        if (!key.is_string())
            return std::nullopt;
        choice.insert(toQString(id), toQString(key.get_ref<const std::string &>()));
    }
    return choice;
}
} // namespace

AppController::AppController(AppEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_prober(new ProtocolProber(this))
    , m_tunnelSettings(new TunnelSettings(this))
{
    connect(m_tunnelSettings, &TunnelSettings::changed, this, &AppController::notifyListeners);
    connect(this, &AppController::changed, this, &AppController::statusSubLineChanged);
    connect(m_prober, &ProtocolProber::changed, this, &AppController::notifyListeners);
    connect(m_prober, &ProtocolProber::latenciesMeasured, this, &AppController::notifyListeners);
    connect(m_prober, &ProtocolProber::finished, this, [this](const QString &verdict) {
        m_statusMessage = verdict;
        notifyListeners();
    });
}

const ProbeResults &AppController::probeResults() const { return m_prober->results(); }

bool AppController::probing() const { return m_prober->probing(); }

ProxyMode AppController::proxyMode() const { return m_tunnelSettings->proxyMode(); }

bool AppController::ipv6() const { return m_tunnelSettings->ipv6(); }

SplitMode AppController::splitMode() const { return m_tunnelSettings->splitMode(); }

const QSet<QString> &AppController::splitApps() const { return m_tunnelSettings->splitApps(); }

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
        if (legacy) {
            try {
                co_await m_preferences->remove(key);
            } catch (const Failure &) {
            }
        }
        co_return value;
    }
    if (!legacy)
        co_return std::nullopt;
    // An older release kept this secret in the settings file: move it to the secure store,
    // and take it out of the file only once the secure store holds it.
    try {
        co_await m_env.secureStore->write(name, *legacy);
        co_await m_preferences->remove(key);
    } catch (const Failure &) {
        // The value is still used for this run; the move is tried again at the next start.
    }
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

    // 8. The picked location; not compared with the locations here.
    m_selectedLocationId = prefs.getString(keys::selected);

    // 9. Protocol choice per location.
    m_protocolChoice = decodeProtocolChoice(prefs.getString(keys::proto).value_or(QStringLiteral("{}")))
                           .value_or(QMap<QString, QString>());

    // 11, 12, 14 read the secret keys, moved out of a settings file of an older release. The
    // three keyring reads are asked for at once and used in their order.
    auto importedText = readSecureKey(keys::imported);
    auto token = readSecureKey(keys::token);
    auto apiConfig = readSecureKey(keys::apiConfig);

    // 10. The built-in server list.
    m_catalogueLocations = loadCatalogue();
    m_accountLocations = m_catalogueLocations;

    // 11. The imported text.
    if (const auto text = co_await importedText) {
        try {
            m_importedLocations = parseServerText(*text);
        } catch (const Failure &) {
            m_importedLocations.clear();
        }
    }

    co_await token;

    // 13.
    m_email = prefs.getString(keys::email);

    // 14. The last account configuration.
    if (const auto config = co_await apiConfig) {
        const Json decoded = Json::parse(config->toStdString(), nullptr, /*allow_exceptions=*/false);
        if (decoded.is_object()) {
            try {
                applyAccountServers(decoded);
            } catch (const Failure &) {
            }
        }
    }

    // 15.
    rebuildLocations();

    m_restored = true;
    // 16.
    notifyListeners();
    // The window may show meanwhile: the desktop proxy is no state of its screens.
    co_await proxyLeftBehind;
}

QCoro::Task<> AppController::completeOnboarding()
{
    m_onboarded = true;
    try {
        co_await m_preferences->setBool(keys::onboarded, true);
    } catch (const Failure &) {
        // Kept in memory; the next successful write of the settings stores it.
    }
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

QCoro::QmlTask AppController::importFromUi(const QString &text) { return importForUi(text); }

QCoro::Task<QVariantMap> AppController::importForUi(QString text)
{
    try {
        const int count = co_await importServerText(std::move(text));
        co_return QVariantMap{{QStringLiteral("ok"), true},
                              {QStringLiteral("message"), QStringLiteral("Imported %1 location(s)").arg(count)}};
    } catch (const NothingImported &failure) {
        co_return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("message"), QStringLiteral("Exception: ") + failure.message()}};
    } catch (const Failure &failure) {
        co_return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("message"), failure.message()}};
    }
}

QString AppController::statusSubLineText() const { return statusSubLine(m_status, m_connectedSince, m_env.now(), selectedLocation()); }
Tone AppController::statusMessageToneValue() const { return statusMessageTone(m_statusMessage); }
QString AppController::serverBadgeText() const { return serverBadge(selectedLocation()); }
QString AppController::serverCardSubLineText() const { return serverCardSubLine(!m_locations.isEmpty(), selectedLocation(), m_protocolChoice); }

// The home globe marks the selected location's country, Hong Kong for automatic choice.
QString AppController::globeCountry() const
{
    const Location *selected = selectedLocation();
    return selected ? selected->countryCode : QStringLiteral("HK");
}

LocationList AppController::loadCatalogue() const
{
    QFile file(m_env.serversFile.isEmpty() ? QDir(m_env.assetsFolder).filePath(QStringLiteral("servers.txt")) : m_env.serversFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        return parseCatalogueText(QString::fromUtf8(file.readAll()));
    } catch (const Failure &) {
        return {};
    }
}

void AppController::applyAccountServers(const Json &accountConfig)
{
    m_accountLocations = accountLocationsFrom(accountConfig, m_catalogueLocations);
}

void AppController::rebuildLocations() { m_locations = mergedLocations(m_accountLocations, m_importedLocations); }

LocationList AppController::candidateLocations() const { return velmora::candidateLocations(m_locations, selectedLocation()); }

namespace {
LocationList parseImport(const QString &text)
{
    LocationList imported = parseServerText(text);
    if (imported.isEmpty())
        throw NothingImported(QStringLiteral("No servers found. Paste a sing-box JSON config or vless:// hy2:// trojan:// links."));
    return imported;
}
} // namespace

int AppController::useServerTextForThisRun(const QString &text)
{
    m_importedLocations = parseImport(text);
    rebuildLocations();
    notifyListeners();
    return int(m_importedLocations.size());
}

QCoro::Task<int> AppController::importServerText(QString text)
{
    LocationList imported = parseImport(text);
    // Stored first: an import the keyring cannot keep would vanish at the next start.
    const QPointer<AppController> self(this);
    co_await m_env.secureStore->write(QString::fromLatin1(keys::imported.name), text);
    if (!self)
        co_return 0;
    m_importedLocations = std::move(imported);
    rebuildLocations();
    notifyListeners();
    co_return int(m_importedLocations.size());
}

QCoro::Task<> AppController::toggleConnection()
{
    if (m_status == VpnStatus::Connected || m_status == VpnStatus::Connecting) {
        co_await disconnect();
        co_return;
    }
    if (m_locations.isEmpty()) {
        m_statusMessage = QStringLiteral("Import a server config first");
        notifyListeners();
        co_return;
    }
    const quint64 attempt = ++m_connectAttempt;
    m_status = VpnStatus::Connecting;
    m_statusMessage.clear();
    notifyListeners();

    const QPointer<AppController> self(this);
    SingBoxRunner *runner = m_env.runner.get();
    try {
        const LocationList candidates = candidateLocations();
        if (!runner || !co_await runner->checkReady())
            throw Failure(QStringLiteral("VPN permission denied"));
        if (!self || attempt != m_connectAttempt)
            co_return; // cancelled before anything was launched
        // Tags stay unique across locations, or sing-box refuses the whole configuration.
        m_activeEndpoints = withUniqueTags(endpointsForConnection(candidates, m_protocolChoice));
        if (m_activeEndpoints.isEmpty())
            throw Failure(QStringLiteral("No endpoint matches the chosen protocol"));
        const DesktopNet net = m_env.chooseDesktopNet();
        const QString config = buildSingBoxConfig({.endpoints = m_activeEndpoints,
                                                   .desktopNet = net,
                                                   .ipv6 = m_tunnelSettings->ipv6(),
                                                   .proxyMode = m_tunnelSettings->proxyMode(),
                                                   .splitMode = m_tunnelSettings->splitMode(),
                                                   .splitApps = m_tunnelSettings->splitApps(),
                                                   .connectivityCheckUrl = connectivityCheckUrl(),
                                                   .setSystemProxy = m_env.setSystemProxy});
        co_await runner->start(config, net);
        if (!self)
            co_return;
        if (attempt != m_connectAttempt) {
            // Cancelled while sing-box was starting: it must not stay up.
            co_await runner->stop();
            co_return;
        }
        m_status = VpnStatus::Connected;
        m_connectedSince = m_env.now();
        m_watchTicks = 0;
        if (!m_watchTimer) {
            m_watchTimer = new QTimer(this);
            m_watchTimer->setInterval(1000);
            connect(m_watchTimer, &QTimer::timeout, this, &AppController::watchTick);
        }
        m_watchTimer->start();
        notifyListeners();
        // The protocol test, two seconds later, for this connection only.
        QTimer::singleShot(2000, this, [this, attempt] {
            if (attempt == m_connectAttempt && m_status == VpnStatus::Connected)
                runProtocolTest();
        });
    } catch (const SystemFailure &failure) {
        if (self)
            fail(attempt, failure.message());
    } catch (const Failure &failure) {
        if (self)
            fail(attempt, QStringLiteral("Exception: ") + failure.message());
    }
}

void AppController::fail(quint64 attempt, const QString &message)
{
    m_statusMessage = message;
    // A cancelled attempt only says why its start ended: the disconnect that cancelled it
    // owns the status, which ends as disconnected.
    if (attempt == m_connectAttempt)
        m_status = VpnStatus::Error;
    notifyListeners();
}

void AppController::stopWatching()
{
    if (m_watchTimer)
        m_watchTimer->stop();
}

void AppController::watchTick()
{
    ++m_watchTicks;
    if (m_watchTicks % 3 == 0 && m_status == VpnStatus::Connected && m_env.runner &&
        m_env.runner->state() != RunnerState::Running) {
        const QString reason = m_env.runner->lastError();
        stopWatching();
        m_status = VpnStatus::Error;
        m_connectedSince.reset();
        m_statusMessage = QStringLiteral("Tunnel stopped: ") + (reason.isEmpty() ? QStringLiteral("unknown reason (see Logs)") : reason);
        notifyListeners();
        return;
    }
    // Only the elapsed time moved: the screens' other bindings and the location rows stay.
    Q_EMIT statusSubLineChanged();
}

QCoro::Task<> AppController::disconnect()
{
    ++m_connectAttempt;
    stopWatching();
    // A running protocol test belongs to this connection: it ends without writing.
    m_prober->cancel(/*clear=*/false);
    const QPointer<AppController> self(this);
    if (m_env.runner) {
        try {
            co_await m_env.runner->stop();
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    m_status = VpnStatus::Disconnected;
    m_connectedSince.reset();
    m_prober->clearResults();
    notifyListeners();
}

QCoro::Task<> AppController::reconnectIfConnected()
{
    if (m_status != VpnStatus::Connected)
        co_return;
    co_await disconnect();
    co_await toggleConnection();
}

QCoro::Task<> AppController::selectLocation(std::optional<QString> id)
{
    m_selectedLocationId = id;
    notifyListeners();
    try {
        if (id)
            co_await m_preferences->setString(keys::selected, *id);
        else
            co_await m_preferences->remove(keys::selected);
    } catch (const Failure &) {
        // Kept in memory; the next successful write stores it.
    }
}

QCoro::Task<> AppController::setProtocolChoice(QString locationId, QString key)
{
    m_protocolChoice.insert(locationId, key);
    Json stored = Json::object();
    for (auto it = m_protocolChoice.cbegin(); it != m_protocolChoice.cend(); ++it)
        stored[toStd(it.key())] = toStd(it.value());
    const QPointer<AppController> self(this);
    try {
        co_await m_preferences->setString(keys::proto, toQString(stored.dump()));
    } catch (const Failure &) {
    }
    if (!self)
        co_return;
    notifyListeners();
    if (m_status == VpnStatus::Connected)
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

QString AppController::connectivityCheckUrl() const
{
    return m_env.connectivityCheckUrl.isEmpty() ? defaultConnectivityCheckUrl() : m_env.connectivityCheckUrl;
}

QCoro::Task<> AppController::runProtocolTest()
{
    if (m_status != VpnStatus::Connected || m_activeEndpoints.isEmpty())
        co_return;
    co_await m_prober->test(m_activeEndpoints, QUrl(connectivityCheckUrl()));
}

QCoro::Task<> AppController::measureLatencies() { co_await m_prober->measureLatencies(m_locations); }

const Location *AppController::selectedLocation() const
{
    if (!m_selectedLocationId)
        return nullptr;
    for (const auto &location : m_locations)
        if (location->id == *m_selectedLocationId)
            return location.get();
    return nullptr;
}

bool AppController::isSignedIn() const { return false; }

QString AppController::assetsUrl() const { return QUrl::fromLocalFile(m_env.assetsFolder).toString(); }

} // namespace velmora
