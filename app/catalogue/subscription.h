#pragma once

#include "core/enums.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkProxy>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace velmora {

// A subscription: the provider's https:// address whose answer is the user's server list,
// with what its last successful fetch said about the plan. Kept in the secure store beside
// the fetched text (the address carries the user's credentials).
struct Subscription {
    QString url;
    QByteArray userinfo;              // the last Subscription-Userinfo header, as sent; empty without one
    std::optional<QDateTime> updated; // the last successful fetch, UTC
};

// The stored form: {"url", "userinfo", "updated" (Unix seconds)}; and back, none when the text
// is not such an object or has no https:// address.
QString subscriptionRecordText(const Subscription &subscription);
std::optional<Subscription> subscriptionFromRecord(const QString &text);

// Whether pasted text is a subscription address rather than links or a configuration: the
// whole trimmed text is one http:// or https:// URL (any case), without white space.
bool isSubscriptionAddress(const QString &text);
// The address as the fetch takes it. Throws Failure with the reason for anything but a valid
// https:// address; an http:// one is refused because its credentials would travel in the clear.
QUrl subscriptionUrl(const QString &text);

// The plan's figures from a Subscription-Userinfo header ("upload=…; download=…; total=…;
// expire=…", bytes and Unix seconds, any part missing, in any order). Unknown parts and
// values that are no number of zero or more are left out; none when no part is left.
struct SubscriptionUsage {
    std::optional<qint64> upload;
    std::optional<qint64> download;
    std::optional<qint64> total;
    std::optional<qint64> expire;
};
std::optional<SubscriptionUsage> parseSubscriptionUserinfo(const QByteArray &header);

// "12.3 GB of 100 GB used · expires 2027-03-01": the parts the header gave (used is upload
// plus download), GB being 1024³ bytes with one decimal and no ".0"; the date in `zone`.
// A total or expiry of 0 means none (providers send it for unlimited plans). Empty when
// nothing is left to say.
QString subscriptionUsageLine(const SubscriptionUsage &usage, const QTimeZone &zone);
// 1024³ bytes as "1 GB", 13207024435 as "12.3 GB".
QString gigabytes(qint64 bytes);

// How a subscription is fetched: through the tunnel's local mixed inbound while a
// local-proxy tunnel is up, directly otherwise (a TUN tunnel carries direct traffic anyway).
QNetworkProxy subscriptionProxy(VpnStatus status, DesktopNet attachment);

} // namespace velmora
