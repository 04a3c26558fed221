/*
 * Turns a provider's subscription address and its plan header into checked values, stored text and
 * display text. An address passes through subscriptionUrl both on its own and when a stored record
 * is read back, so a record whose address would be refused yields nothing. The raw header is
 * stored as sent; parseSubscriptionUserinfo turns such a header into figures, which
 * subscriptionUsageLine words for display. The functions share no state and can be called in any
 * order.
 */
#include "catalogue/subscription.h"

#include "core/boundedjson.h"
#include "core/failure.h"
#include "core/json.h"
#include "core/localports.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {
bool startsWithScheme(QStringView text, QLatin1StringView scheme) { return text.startsWith(scheme, Qt::CaseInsensitive); }

// A figure of the header: a whole number of zero or more (a decimal one is cut to its whole
// part); none for anything else.
std::optional<qint64> figure(const QByteArray &value)
{
    // A whole number is read as an integer first, since a double cannot hold every value above
    // 2^53 exactly. A negative one ends here, without a second try as a decimal.
    bool ok = false;
    const qint64 whole = value.toLongLong(&ok);
    if (ok)
        return whole >= 0 ? std::optional<qint64>(whole) : std::nullopt;
    const double decimal = value.toDouble(&ok);
    // The bound lies below the qint64 maximum of about 9.22e18, so the cast below cannot overflow.
    // For example, 9223372036854775808 fails as an integer, reads as about 9.22e18 here and gives
    // none, while 1e3 gives 1000.
    if (!ok || !std::isfinite(decimal) || decimal < 0 || decimal >= 9.0e18)
        return std::nullopt;
    return qint64(decimal);
}

// Needs b to be zero or more: with a negative b the subtraction itself would overflow. Figures
// from parseSubscriptionUserinfo meet this.
qint64 saturatingSum(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}
} // namespace

QString subscriptionRecordText(const Subscription &subscription)
{
    Json record = Json::object();
    record["url"] = toStd(subscription.url);
    record["userinfo"] = subscription.userinfo.toStdString();
    if (subscription.updated)
        record["updated"] = subscription.updated->toSecsSinceEpoch();
    return toQString(jsonText(record));
}

// Only the address is essential. A userinfo or updated entry that is missing or of the wrong type
// is left unset and the rest of the record is kept.
std::optional<Subscription> subscriptionFromRecord(const QString &text)
{
    const ParsedJson parsed = parseBoundedJson(text.toStdString());
    if (!parsed.ok() || !parsed.value.is_object())
        return std::nullopt;
    const Json &record = parsed.value;
    const auto url = record.find("url");
    if (url == record.end() || !url->is_string())
        return std::nullopt;
    Subscription subscription;
    subscription.url = toQString(url->get_ref<const std::string &>());
    // Called only for its check; the address keeps the text it was stored with.
    try {
        subscriptionUrl(subscription.url);
    } catch (const Failure &) {
        return std::nullopt;
    }
    if (const auto userinfo = record.find("userinfo"); userinfo != record.end() && userinfo->is_string())
        subscription.userinfo = QByteArray::fromStdString(userinfo->get_ref<const std::string &>());
    if (const auto updated = record.find("updated"); updated != record.end() && updated->is_number_integer())
        subscription.updated = QDateTime::fromSecsSinceEpoch(updated->get<qint64>(), QTimeZone::utc());
    return subscription;
}

bool isSubscriptionAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!startsWithScheme(trimmed, QLatin1StringView("https://")) && !startsWithScheme(trimmed, QLatin1StringView("http://")))
        return false;
    return std::none_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); });
}

QUrl subscriptionUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http")
        throw Failure(QStringLiteral("an http:// address would send the subscription's credentials in the clear; "
                                     "use its https:// address"));
    if (!url.isValid() || scheme != u"https" || url.host().isEmpty())
        throw Failure(QStringLiteral("this is not a valid https:// address"));
    return url;
}

std::optional<SubscriptionUsage> parseSubscriptionUserinfo(const QByteArray &header)
{
    SubscriptionUsage usage;
    bool any = false;
    for (const QByteArray &part : header.split(';')) {
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = part.left(eq).trimmed().toLower();
        const std::optional<qint64> value = figure(part.mid(eq + 1).trimmed());
        // Skipping before the slot is written means an unreadable repeat of a key leaves the
        // earlier value; a readable repeat replaces it.
        if (!value)
            continue;
        std::optional<qint64> *slot = key == "upload" ? &usage.upload
                                    : key == "download" ? &usage.download
                                    : key == "total" ? &usage.total
                                    : key == "expire" ? &usage.expire
                                                      : nullptr;
        if (!slot)
            continue;
        *slot = value;
        any = true;
    }
    return any ? std::optional<SubscriptionUsage>(usage) : std::nullopt;
}

QString gigabytes(qint64 bytes)
{
    QString text = QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 1);
    // 1024³ bytes give "1.0" and so "1 GB"; 52428800 bytes round to "0.0" and show as "0 GB".
    if (text.endsWith(QLatin1StringView(".0")))
        text.chop(2);
    return text + QStringLiteral(" GB");
}

QString subscriptionUsageLine(const SubscriptionUsage &usage, const QTimeZone &zone)
{
    QStringList parts;
    std::optional<qint64> used;
    // One missing direction counts as zero, but with both missing nothing is said about use, which
    // differs from "0 GB used".
    if (usage.upload || usage.download)
        used = saturatingSum(usage.upload.value_or(0), usage.download.value_or(0));
    const std::optional<qint64> total = usage.total && *usage.total > 0 ? usage.total : std::nullopt;
    if (used && total)
        parts << QStringLiteral("%1 of %2 used").arg(gigabytes(*used), gigabytes(*total));
    else if (used)
        parts << QStringLiteral("%1 used").arg(gigabytes(*used));
    else if (total)
        parts << QStringLiteral("%1 in total").arg(gigabytes(*total));
    // The zone can shift the day: 1803859200 is 2027-03-01 in UTC but 2027-02-28 west of it.
    if (usage.expire && *usage.expire > 0)
        parts << QStringLiteral("expires ") + QDateTime::fromSecsSinceEpoch(*usage.expire, zone).date().toString(Qt::ISODate);
    return parts.join(QStringLiteral(" · "));
}

QNetworkProxy subscriptionProxy(VpnStatus status, DesktopNet attachment)
{
    if (status == VpnStatus::Connected && attachment == DesktopNet::SystemProxy)
        return QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromLatin1(kLocalProxyHost), quint16(kLocalProxyPort));
    // Set explicitly, because Qt's default proxy type would defer to the application-wide proxy
    // settings.
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace velmora
