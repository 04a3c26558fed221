// The catalogue's imports: pasted text and subscriptions, stored in the keyring, and the
// subscription's automatic updates.
#include "catalogue/catalogue.h"

#include "catalogue/subscription.h"
#include "catalogue/subscriptionfetcher.h"
#include "core/failure.h"
#include "core/settingkeys.h"
#include "core/spawn.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>

namespace velmora {

namespace {
// The length is passed along, so the name need not end in a null character.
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

// The raw answer travels with the locations read from it: its text and usage figures go to the
// keyring, the locations into the catalogue, and nothing has to be parsed twice.
struct Catalogue::FetchedSubscription {
    SubscriptionAnswer answer;
    ImportReading imported;
};

int Catalogue::useServerTextForThisRun(const QString &text)
{
    // Parsed first, so a text that gives nothing throws before the generation or the lists change.
    LocationList imported = parseImport(text);
    ++m_importGeneration;
    useImported(std::move(imported));
    useSubscription(std::nullopt);
    return int(m_importedLocations.size());
}

QCoro::Task<ImportOutcome> Catalogue::importServerText(QString text)
{
    // Reading comes before the keyring is touched, so an unusable text costs the user neither the
    // stored import nor the subscription.
    ImportReading imported = readImport(text);
    // Raised before the first wait, so an update whose answer arrives while the keyring is still
    // working already finds itself outdated.
    ++m_importGeneration;
    // Stored first: an import the keyring cannot keep would vanish at the next start. A
    // subscription is forgotten before: a later start must not take the pasted text for its
    // answer (and an update would replace it).
    const QPointer<Catalogue> self(this);
    // A copy of the shared pointer keeps the store alive through the waits even if the catalogue
    // is destroyed meanwhile.
    const std::shared_ptr<SecureStore> store = m_secureStore;
    co_await store->remove(secureKeyName(keys::subscription));
    if (!self)
        co_return ImportOutcome{};
    useSubscription(std::nullopt);
    co_await store->write(secureKeyName(keys::imported), text);
    if (!self)
        co_return ImportOutcome{};
    useImported(std::move(imported.locations));
    // The locations were moved out of `imported` above, so the count comes from the member. The
    // skipped text was not moved and is still valid.
    co_return ImportOutcome{int(m_importedLocations.size()), imported.skipped};
}

QCoro::Task<Catalogue::FetchedSubscription> Catalogue::fetchSubscription(QString address, QString failing)
{
    const QPointer<Catalogue> self(this);
    FetchedSubscription fetched;
    try {
        const QUrl url = subscriptionUrl(address);
        // The proxy is asked for at each fetch, so it follows the tunnel as it comes and goes.
        // NoProxy is set explicitly because a default QNetworkProxy would mean the application's
        // proxy.
        const QNetworkProxy proxy = m_fetchProxy ? m_fetchProxy() : QNetworkProxy(QNetworkProxy::NoProxy);
        fetched.answer = co_await m_fetcher->fetch(url, proxy);
        fetched.imported = readSubscription(fetched.answer.text);
    } catch (const Failure &failure) {
        // Whatever kind of Failure was caught leaves as a plain Failure, so importForUi() handles
        // an answer without servers in its general handler and not in the one for NothingImported.
        throw Failure(failing + failure.message());
    }
    // Throwing here, instead of returning something empty, is what lets the callers use members
    // right after their co_await without a guard of their own.
    if (!self)
        throw Failure(failing + QStringLiteral("cancelled"));
    co_return fetched;
}

QCoro::Task<ImportOutcome> Catalogue::keepSubscription(QString text, Subscription subscription, ImportReading imported)
{
    // The text first, as a paste's: should the keyring take it and then refuse the address,
    // the next start shows these servers as a plain import.
    const QPointer<Catalogue> self(this);
    const std::shared_ptr<SecureStore> store = m_secureStore;
    co_await store->write(secureKeyName(keys::imported), text);
    if (!self)
        co_return ImportOutcome{};
    co_await store->write(secureKeyName(keys::subscription), subscriptionRecordText(subscription));
    if (!self)
        co_return ImportOutcome{};
    // A success ends the retry delay, so the next automatic update is timed from the new update
    // time alone.
    m_subscriptionFailedAt.reset();
    useImported(std::move(imported.locations));
    useSubscription(std::move(subscription));
    co_return ImportOutcome{int(m_importedLocations.size()), imported.skipped};
}

QCoro::Task<ImportOutcome> Catalogue::importSubscription(QString address)
{
    address = address.trimmed();
    FetchedSubscription fetched = co_await fetchSubscription(address, kNotImported);
    // Raised only after the fetch succeeded, so an address that fails does not make an update
    // under way drop its answer.
    ++m_importGeneration;
    Subscription subscription{.url = address, .userinfo = fetched.answer.userinfo, .updated = m_now()};
    co_return co_await keepSubscription(fetched.answer.text, std::move(subscription), std::move(fetched.imported));
}

QCoro::Task<int> Catalogue::useSubscriptionForThisRun(QString address)
{
    FetchedSubscription fetched = co_await fetchSubscription(address.trimmed(), kNotImported);
    ++m_importGeneration;
    useImported(std::move(fetched.imported.locations));
    // Without a subscription in memory, the automatic update has nothing to fetch and cannot
    // replace these servers during the run.
    useSubscription(std::nullopt);
    co_return int(m_importedLocations.size());
}

QCoro::Task<ImportOutcome> Catalogue::updateSubscription()
{
    if (!m_subscription)
        throw Failure(kNotUpdated + QStringLiteral("there is no subscription to update"));
    if (m_subscriptionUpdating)
        throw Failure(kNotUpdated + QStringLiteral("an update is already running"));
    // A copy, because a paste during the fetch may reset m_subscription.
    const Subscription current = *m_subscription;
    const quint64 generation = m_importGeneration;
    const QPointer<Catalogue> self(this);
    setSubscriptionUpdating(true);
    // Clears the flag on return and on a throw alike. Were it to stay set, later updates would be
    // refused as already running. It holds the QPointer because the catalogue may be gone by then.
    const auto updated = qScopeGuard([self] {
        if (self)
            self->setSubscriptionUpdating(false);
    });
    FetchedSubscription fetched = co_await fetchSubscription(current.url, kNotUpdated);
    // If the generation was 4 at the start and a paste has made it 5, the answer belongs to a
    // subscription the user has since replaced, so it is dropped before anything is stored.
    if (generation != m_importGeneration)
        throw Failure(kNotUpdated + QStringLiteral("other servers were imported meanwhile"));
    ++m_importGeneration;
    // The answer's figures replace the last ones, also by none: old figures would mislead.
    Subscription refreshed{.url = current.url, .userinfo = fetched.answer.userinfo, .updated = m_now()};
    co_return co_await keepSubscription(fetched.answer.text, std::move(refreshed), std::move(fetched.imported));
}

QCoro::Task<bool> Catalogue::updateSubscriptionIfDue()
{
    // The preferences are null until restoreChoices() has run, so nothing is fetched before the
    // user's choice about automatic updates is known.
    if (!m_preferences || !m_subscription || !m_subscriptionAutoUpdate || m_subscriptionUpdating)
        co_return false;
    const QDateTime now = m_now();
    // A record without an update time counts as due. One updated at 08:00 is left alone at 19:59
    // and fetched from 20:00 on.
    if (m_subscription->updated && !longAgo(*m_subscription->updated, now, kUpdateEverySecs))
        co_return false;
    // After a failure at 20:00 the looks at 20:10 to 20:50 stop here, and the one at 21:00 tries
    // again.
    if (m_subscriptionFailedAt && !longAgo(*m_subscriptionFailedAt, now, kRetryAfterFailureSecs))
        co_return false;
    const QPointer<Catalogue> self(this);
    QString failure;
    try {
        co_await updateSubscription();
    } catch (const Failure &refused) {
        failure = refused.message();
    }
    // The message is sent outside the handler, once it is known that the catalogue still exists.
    // The delay counts from `now`, taken before the attempt, so a slow fetch does not lengthen it.
    if (self && !failure.isEmpty()) {
        m_subscriptionFailedAt = now;
        Q_EMIT userMessage(failure);
    }
    // True means an update was tried, also when it failed.
    co_return true;
}

void Catalogue::startSubscriptionUpdates()
{
    // The timer is made once and belongs to the catalogue. A second call only restarts its
    // interval and looks again at once.
    if (!m_subscriptionSchedule) {
        m_subscriptionSchedule = new QTimer(this);
        m_subscriptionSchedule->setInterval(kScheduleLook);
        connect(m_subscriptionSchedule, &QTimer::timeout, this, [this] { spawn(updateSubscriptionIfDue()); });
    }
    m_subscriptionSchedule->start();
    // The timer first fires after a full interval, so the look at the start needs its own call.
    spawn(updateSubscriptionIfDue());
}

QCoro::Task<bool> Catalogue::setSubscriptionAutoUpdate(bool enabled)
{
    if (enabled == m_subscriptionAutoUpdate)
        co_return false;
    // Set and announced before the write, so the menu shows the choice without waiting for the
    // settings file.
    m_subscriptionAutoUpdate = enabled;
    Q_EMIT subscriptionChanged();
    const QPointer<Catalogue> self(this);
    co_await bestEffort(m_preferences->setBool(keys::subscriptionAutoUpdate, enabled));
    // Turned on in a running Velmora: an update that is due comes now, not at the next look.
    if (self && enabled && m_subscriptionSchedule && m_subscriptionSchedule->isActive())
        spawn(updateSubscriptionIfDue());
    co_return true;
}

QString Catalogue::importPrefill() const
{
    const QString text = m_clipboard ? m_clipboard->text() : QString();
    // Trimming serves only the test for blank text, and the clipboard's text is returned with its
    // spaces and line breaks.
    return text.trimmed().isEmpty() ? QString() : text;
}

UiTask Catalogue::importText(const QString &text) { return toUi(this, importForUi(text)); }

QCoro::Task<QVariantMap> Catalogue::importForUi(QString text)
{
    try {
        ImportOutcome outcome;
        if (isSubscriptionAddress(text))
            outcome = co_await importSubscription(text.trimmed());
        else
            outcome = co_await importServerText(std::move(text));
        co_return uiResult(true, outcome.message());
    } catch (const NothingImported &failure) {
        // Must stand before the handler for Failure to be reached. It is the pasted text that ends
        // here, with the reason readImport() gave.
        co_return uiResult(false, QStringLiteral("Exception: ") + failure.message());
    } catch (const Failure &failure) {
        co_return uiResult(false, failure.message());
    }
}

UiTask Catalogue::updateSubscriptionNow() { return toUi(this, updateForUi()); }

QCoro::Task<QVariantMap> Catalogue::updateForUi()
{
    try {
        const ImportOutcome outcome = co_await updateSubscription();
        // Built here because ImportOutcome::message() speaks of an import, not of an update.
        QString message = QStringLiteral("Subscription updated: %1 location(s)").arg(outcome.locations);
        if (!outcome.skipped.isEmpty())
            message += QStringLiteral(" · ") + outcome.skipped;
        co_return uiResult(true, message);
    } catch (const Failure &failure) {
        co_return uiResult(false, failure.message());
    }
}

void Catalogue::setAutoUpdate(bool enabled) { spawn(setSubscriptionAutoUpdate(enabled)); }

} // namespace velmora
