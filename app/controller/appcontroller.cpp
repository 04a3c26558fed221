#include "appcontroller.h"

#include "catalogue.h"
#include "failure.h"
#include "servertext.h"

#include <QDir>
#include <QFile>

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
{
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
    // 1. The settings, loaded once into memory.
    m_preferences = co_await Preferences::open(m_env.preferencesFile);
    const Preferences &prefs = *m_preferences;

    // 2–6. Scalars; a value of another type counts as absent.
    m_onboarded = prefs.getBool(keys::onboarded).value_or(false);
    m_proxyMode = enumFromNameOr<ProxyMode>(prefs.getString(keys::proxyMode).value_or(QString()));
    m_ipv6 = prefs.getBool(keys::ipv6).value_or(false);
    m_splitMode = enumFromNameOr<SplitMode>(prefs.getString(keys::splitMode).value_or(QString()));
    const QStringList apps = prefs.getStringList(keys::splitApps).value_or(QStringList());
    m_splitApps = QSet<QString>(apps.begin(), apps.end());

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

LocationList AppController::loadCatalogue() const
{
    QFile file(QDir(m_env.assetsFolder).filePath(QStringLiteral("servers.txt")));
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
