#include "catalogue/subscriptionfetcher.h"

#include "core/failure.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace velmora {

using namespace std::chrono_literals;

namespace {
// Tells the waiting request that its reply ended, or went away with its manager. The request
// owns it, so the wake-up always comes: a reply's own signals die with the reply.
class ReplyWatch : public QObject {
    Q_OBJECT
public:
    // Once: a reply that finishes and then goes with its manager wakes the request once.
    void end()
    {
        if (!std::exchange(m_ended, true))
            Q_EMIT ended();
    }
Q_SIGNALS:
    void ended();

private:
    bool m_ended = false;
};

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A reply's error text without the address, which carries the user's credentials.
QString withoutAddress(QString text, const QUrl &url)
{
    for (const QUrl::FormattingOptions form : {QUrl::FormattingOptions(QUrl::None), QUrl::FormattingOptions(QUrl::FullyEncoded),
                                              QUrl::FormattingOptions(QUrl::RemoveUserInfo)})
        text.replace(url.toString(form), url.host());
    return text;
}

QString seconds(std::chrono::milliseconds duration) { return QString::number(double(duration.count()) / 1000.0); }
QString mebibytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0)); }
} // namespace

struct SubscriptionFetcher::Step {
    int status = 0;
    QUrl redirect; // where a redirect leads, resolved against the request
    QByteArray body;
    QByteArray userinfo;
    bool timedOut = false;
    bool tooLarge = false;
    QString failure; // the transport's own failure
};

SubscriptionFetcher::SubscriptionFetcher(QObject *parent)
    : QObject(parent)
{
}

SubscriptionFetcher::~SubscriptionFetcher()
{
    // Each waiting fetch resumes here, sees it is closing and unwinds as cancelled.
    m_closing = true;
    for (QNetworkAccessManager *manager : std::as_const(m_managers)) {
        const auto replies = manager->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            reply->abort();
    }
}

QNetworkAccessManager *SubscriptionFetcher::managerFor(const QNetworkProxy &proxy)
{
    const QString key = QStringLiteral("%1 %2:%3").arg(int(proxy.type())).arg(proxy.hostName()).arg(proxy.port());
    QNetworkAccessManager *&manager = m_managers[key];
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        // Always this proxy, never the environment's or the system's own configuration.
        manager->setProxy(proxy);
    }
    return manager;
}

QCoro::Task<SubscriptionFetcher::Step> SubscriptionFetcher::get(QNetworkAccessManager *manager, QUrl url,
                                                               std::chrono::milliseconds left, qint64 maxBytes)
{
    QNetworkRequest request(url);
    // Each redirect is looked at here: only to https://, and counted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Velmora"));
    const QPointer<QNetworkReply> reply = manager->get(request);
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    });

    Step step;
    const auto stopTooLarge = [&step, r = reply.data()] {
        step.tooLarge = true;
        r->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&step, maxBytes, stopTooLarge, r = reply.data()] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!step.tooLarge && length.isValid() && length.toLongLong() > maxBytes)
            stopTooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&step, maxBytes, stopTooLarge, r = reply.data()] {
        if (step.tooLarge)
            return;
        // At most one byte beyond the limit is taken in: enough to know it was exceeded.
        step.body += r->read(maxBytes + 1 - step.body.size());
        if (step.body.size() > maxBytes)
            stopTooLarge();
    });
    // The limit aborts the reply, which then ends as any other. (Not QCoro's own timeout: its
    // timer and the signal's delivery can both come, the second to an awaiter gone.)
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, [&step, r = reply.data()] {
        step.timedOut = true;
        r->abort();
    });
    ReplyWatch watch;
    QObject::connect(reply, &QNetworkReply::finished, &watch, &ReplyWatch::end);
    QObject::connect(reply, &QObject::destroyed, &watch, &ReplyWatch::end);
    limit.start(left);
    co_await qCoro(&watch, &ReplyWatch::ended);
    limit.stop();

    if (!reply) {
        step.failure = QStringLiteral("cancelled");
        co_return step;
    }
    if (step.timedOut || step.tooLarge)
        co_return step;
    // Errors of the network, TLS or a proxy (also a connection cut before the whole body came)
    // are failures of transport, whatever status came first; the others mirror the status.
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportError = error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (transportError || !status.isValid() || status.toInt() <= 0) {
        step.failure = withoutAddress(reply->errorString(), url);
        co_return step;
    }
    step.status = status.toInt();
    if (isRedirect(step.status) && reply->hasRawHeader("Location")) {
        step.redirect = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        co_return step;
    }
    step.body += reply->read(maxBytes + 1 - step.body.size());
    if (step.body.size() > maxBytes) {
        step.tooLarge = true;
        co_return step;
    }
    step.userinfo = reply->rawHeader("Subscription-Userinfo");
    co_return step;
}

QCoro::Task<SubscriptionAnswer> SubscriptionFetcher::fetch(QUrl url, QNetworkProxy proxy)
{
    if (url.scheme().toLower() != u"https")
        throw Failure(QStringLiteral("this is not an https:// address"));
    const Limits limits = m_limits;
    const QPointer<SubscriptionFetcher> self(this);
    QNetworkAccessManager *manager = managerFor(proxy);
    QElapsedTimer clock;
    clock.start();
    for (int redirects = 0;; ++redirects) {
        const std::chrono::milliseconds left = limits.timeout - std::chrono::milliseconds(clock.elapsed());
        // (Awaited apart from any condition: GCC 12 miscompiles a co_await inside one.)
        Step step;
        if (left > 0ms)
            step = co_await get(manager, url, left, limits.maxBytes);
        else
            step.timedOut = true;
        if (!self || self->m_closing)
            throw Failure(QStringLiteral("cancelled"));
        if (step.timedOut)
            throw Failure(QStringLiteral("no answer within %1 s").arg(seconds(limits.timeout)));
        if (step.tooLarge)
            throw Failure(QStringLiteral("the answer is larger than %1 MiB").arg(mebibytes(limits.maxBytes)));
        if (!step.failure.isEmpty())
            throw Failure(step.failure);
        if (step.redirect.isValid()) {
            if (redirects >= limits.maxRedirects)
                throw Failure(QStringLiteral("more than %1 redirects").arg(limits.maxRedirects));
            if (step.redirect.scheme().toLower() != u"https")
                throw Failure(QStringLiteral("redirected to an address that is not https://, which is refused"));
            url = step.redirect;
            continue;
        }
        if (step.status < 200 || step.status >= 300)
            throw Failure(QStringLiteral("HTTP %1").arg(step.status));
        QString text = QString::fromUtf8(step.body);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        co_return SubscriptionAnswer{std::move(text), std::move(step.userinfo)};
    }
}

} // namespace velmora

#include "subscriptionfetcher.moc"
