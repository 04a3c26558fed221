/*
 * Keeps the lists of locations a connection can use and the user's choices among them. The
 * account's list starts as the built-in one and is merged with the imported list by rebuild(), and
 * lookups, labels and endpoints are drawn from that merged result. The restore steps and
 * applyAccountServers() change only their own part, so rebuild() has to follow before the merged
 * list shows it, while the use... methods for the account and imports rebuild and notify
 * themselves. Choices are held in memory and written to the preferences given to restoreChoices(),
 * which must therefore run before a choice is made.
 */
#include "catalogue/catalogue.h"

#include "catalogue/locationlists.h"
#include "catalogue/servertext.h"
#include "catalogue/subscriptionfetcher.h"
#include "core/boundedjson.h"
#include "core/displaytexts.h"
#include "core/failure.h"
#include "core/protocols.h"
#include "core/settingkeys.h"

#include <QFile>
#include <QPointer>

namespace velmora {

namespace {
// The stored `proto` text as a map of location id → protocol key; none unless it is a
// JSON object whose values are all strings.
std::optional<QMap<QString, QString>> decodeProtocolChoice(const QString &text)
{
    // With exceptions off, malformed text parses to a discarded value, which is no object, so it
    // ends at the same return as an array or a number would.
    const Json parsed = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    QMap<QString, QString> choice;
    for (const auto &[id, key] : parsed.items()) {
        // One bad value rejects the whole text: {"a":"x","b":1} gives no map at all, not a map
        // holding only "a".
        if (!key.is_string())
            return std::nullopt;
        choice.insert(toQString(id), toQString(key.get_ref<const std::string &>()));
    }
    return choice;
}
} // namespace

Catalogue::Catalogue(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<Clipboard> clipboard,
                     std::function<QDateTime()> now, QObject *parent)
    : QObject(parent)
    , m_secureStore(std::move(secureStore))
    , m_clipboard(std::move(clipboard))
    , m_now(std::move(now))
    , m_fetcher(new SubscriptionFetcher(this))
{
}

Catalogue::~Catalogue() = default;

void Catalogue::restoreChoices(Preferences *preferences)
{
    m_preferences = preferences;
    m_selectedLocationId = preferences->getString(keys::selected);
    // An absent setting is read as an empty object, and an unreadable one falls back to an empty
    // map, so both leave the locations on automatic protocol choice.
    m_protocolChoice = decodeProtocolChoice(preferences->getString(keys::proto).value_or(QStringLiteral("{}")))
                           .value_or(QMap<QString, QString>());
    m_subscriptionAutoUpdate = preferences->getBool(keys::subscriptionAutoUpdate).value_or(true);
}

void Catalogue::setBuiltIn(LocationList builtIn)
{
    // This also overwrites the account's list, so it has to come before applyAccountServers(),
    // whose result would otherwise be lost.
    m_builtInLocations = std::move(builtIn);
    m_accountLocations = m_builtInLocations;
}

void Catalogue::restoreImported(const std::optional<QString> &text)
{
    // Cleared first, so that an absent or refused text leaves no imported locations rather than
    // those of an earlier call.
    m_importedLocations.clear();
    if (!text)
        return;
    try {
        m_importedLocations = parseServerText(*text);
    } catch (const Failure &) {
        // A text an older release accepted and this one refuses: no imported locations.
    }
}

void Catalogue::restoreSubscription(const std::optional<QString> &record)
{
    m_subscription = record ? subscriptionFromRecord(*record) : std::nullopt;
}

void Catalogue::applyAccountServers(const Json &accountConfig)
{
    // The assignment happens only once accountLocationsFrom() has returned, which is what keeps
    // the former list when it throws.
    m_accountLocations = accountLocationsFrom(accountConfig, m_builtInLocations);
}

void Catalogue::useAccountConfig(const Json &accountConfig)
{
    // When this throws, the rebuild and the notification are skipped, so the screens keep a list
    // that matches the stored state.
    applyAccountServers(accountConfig);
    rebuild();
    Q_EMIT changed();
}

void Catalogue::forgetAccount()
{
    forgetAccountServers();
    rebuild();
    Q_EMIT changed();
}

void Catalogue::rebuild() { m_locations = mergedLocations(m_accountLocations, m_importedLocations); }

ImportReading Catalogue::readImport(const QString &text)
{
    ServerTextReading reading = readServerText(text);
    const QString skipped = skippedSummary(reading.skipped);
    if (reading.locations.isEmpty())
        throw NothingImported(skipped.isEmpty()
                                  ? QStringLiteral("No servers found. Paste a sing-box JSON config or vless:// hy2:// trojan:// links.")
                                  : QStringLiteral("No servers found: ") + skipped);
    return {std::move(reading.locations), skipped};
}

ImportReading Catalogue::readSubscription(const QString &text)
{
    ServerTextReading reading = readServerText(text);
    const QString skipped = skippedSummary(reading.skipped);
    if (reading.locations.isEmpty())
        throw NothingImported(skipped.isEmpty() ? QStringLiteral("it lists no servers Velmora can use")
                                                : QStringLiteral("it lists no servers Velmora can use: ") + skipped);
    return {std::move(reading.locations), skipped};
}

void Catalogue::useSubscription(std::optional<Subscription> subscription)
{
    m_subscription = std::move(subscription);
    Q_EMIT subscriptionChanged();
}

void Catalogue::setSubscriptionUpdating(bool updating)
{
    // An unchanged value sends no signal, so bindings are not read again for nothing.
    if (updating == m_subscriptionUpdating)
        return;
    m_subscriptionUpdating = updating;
    Q_EMIT subscriptionChanged();
}

QString Catalogue::subscriptionUsageText(const QTimeZone &zone) const
{
    if (!m_subscription)
        return {};
    const auto usage = parseSubscriptionUserinfo(m_subscription->userinfo);
    return usage ? subscriptionUsageLine(*usage, zone) : QString();
}

void Catalogue::useImported(LocationList imported)
{
    // The merged list is rebuilt before changed() is sent, because slots read it straight away.
    m_importedLocations = std::move(imported);
    rebuild();
    Q_EMIT changed();
}

QCoro::Task<> Catalogue::select(std::optional<QString> id)
{
    // Compared before the assignment. Picking the same location again still sends changed() but
    // not connectionChoiceChanged(), so a running tunnel is not disturbed.
    const bool moved = id != m_selectedLocationId;
    m_selectedLocationId = id;
    Q_EMIT changed();
    if (moved)
        Q_EMIT connectionChoiceChanged();
    // Automatic choice removes the key instead of storing an empty text, since restoreChoices()
    // takes a present value as a picked id. No member is used after the wait, so no guard is
    // needed.
    if (id)
        co_await bestEffort(m_preferences->setString(keys::selected, *id));
    else
        co_await bestEffort(m_preferences->remove(keys::selected));
}

QCoro::Task<> Catalogue::setProtocolChoice(QString locationId, QString key)
{
    // A location without an entry counts as Auto: choosing Auto for it is no move, while going
    // from Auto to another protocol is.
    const bool moved = m_protocolChoice.value(locationId, protocol::Auto) != key;
    m_protocolChoice.insert(locationId, key);
    Json stored = Json::object();
    // The whole map is written each time, as the object of strings that decodeProtocolChoice()
    // accepts.
    for (auto it = m_protocolChoice.cbegin(); it != m_protocolChoice.cend(); ++it)
        stored[toStd(it.key())] = toStd(it.value());
    const QPointer<Catalogue> self(this);
    co_await bestEffort(m_preferences->setString(keys::proto, toQString(jsonText(stored))));
    // Unlike in select(), the signals come after the write, so the catalogue may be gone by now.
    if (!self)
        co_return;
    Q_EMIT changed();
    if (moved)
        Q_EMIT connectionChoiceChanged();
}

const Location *Catalogue::location(const QString &id) const
{
    // The first match wins. The pointer returned is not an owning one: rebuild() replaces the
    // list, so don't keep it across a rebuild or a co_await.
    for (const LocationPtr &location : m_locations)
        if (location->id == id)
            return location.get();
    return nullptr;
}

const Location *Catalogue::selectedLocation() const
{
    // The picked id may name a location that is not in the merged list, for instance after a
    // sign-out. That reads as automatic choice here, but the id is kept and takes effect again
    // when the location returns.
    return m_selectedLocationId ? location(*m_selectedLocationId) : nullptr;
}

LocationList Catalogue::candidateLocations() const { return velmora::candidateLocations(m_locations, selectedLocation()); }

QList<Endpoint> Catalogue::endpointsForConnection() const
{
    // Tags stay unique across locations, or sing-box refuses the whole configuration.
    return withUniqueTags(velmora::endpointsForConnection(candidateLocations(), m_protocolChoice));
}

ConnectionEndpoints Catalogue::connectionEndpoints() const
{
    return velmora::connectionEndpoints(candidateLocations(), m_protocolChoice);
}

QString Catalogue::selectionLabelText() const { return selectionLabel(selectedLocation()); }
QString Catalogue::serverBadgeText() const { return serverBadge(selectedLocation()); }
QString Catalogue::serverCardSubLineText() const { return serverCardSubLine(!m_locations.isEmpty(), selectedLocation(), m_protocolChoice); }

QString Catalogue::globeCountry() const
{
    const Location *selected = selectedLocation();
    // The fallback also serves a picked id that the list does not contain.
    return selected ? selected->countryCode : QStringLiteral("HK");
}

LocationList readBuiltInLocations(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    try {
        return parseCatalogueText(QString::fromUtf8(input.readAll()));
    } catch (const Failure &) {
        return {}; // a broken list shipped with the app: connecting says to import instead
    }
}

} // namespace velmora
