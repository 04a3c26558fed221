#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace velmora {

// What a subscription's address answered: its text (UTF-8, a byte-order mark dropped) and
// its Subscription-Userinfo header (empty without one).
struct SubscriptionAnswer {
    QString text;
    QByteArray userinfo;
};

// Fetches a subscription's text over HTTPS, with the platform's certificate checks, through
// the proxy each fetch is given. Redirects are followed to https:// addresses only, at most
// `maxRedirects` of them; the whole chain has `timeout`, and a body longer than `maxBytes`
// is not read on. Every failure is a Failure whose message is the reason, never holding the
// address (which carries the user's credentials).
class SubscriptionFetcher : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds timeout{15000};
        qint64 maxBytes = 8 * 1024 * 1024;
        int maxRedirects = 5;
    };

    explicit SubscriptionFetcher(QObject *parent = nullptr);
    // Fetches still out end now, failing as cancelled.
    ~SubscriptionFetcher() override;

    void setLimits(Limits limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    QCoro::Task<SubscriptionAnswer> fetch(QUrl url, QNetworkProxy proxy);

private:
    struct Step;
    QCoro::Task<Step> get(QNetworkAccessManager *manager, QUrl url, std::chrono::milliseconds left, qint64 maxBytes);
    // One long-lived manager per proxy (a manager's proxy is its own; replies need theirs alive).
    QNetworkAccessManager *managerFor(const QNetworkProxy &proxy);

    Limits m_limits;
    QHash<QString, QNetworkAccessManager *> m_managers;
    bool m_closing = false;
};

} // namespace velmora
