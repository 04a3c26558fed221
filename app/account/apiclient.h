#pragma once

#include "core/failure.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

// Every way a request to the account backend can fail: `status` is the HTTP status of the
// final answer (0 when no address gave one), `code` and `body` what that answer said.
class ApiError : public Failure {
public:
    ApiError(int status, const QString &message, QString code = {}, Json body = Json::object());
    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    const Json &body() const { return m_body; }

private:
    int m_status;
    QString m_code;
    Json m_body;
};

// The `code` of the backend's refusal of a sign-in past the account's device limit.
inline constexpr char kDeviceLimitCode[] = "device_limit";

// The one way to the account backend: JSON over HTTP(S) with the session's bearer token,
// failing over across the base addresses. Every failure is an ApiError.
class ApiClient : public QObject {
    Q_OBJECT
public:
    // `baseUrls` as the build setting writes them: comma-separated, blanks dropped.
    explicit ApiClient(const QString &baseUrls, QObject *parent = nullptr);
    ~ApiClient() override;

    static QStringList splitBaseUrls(const QString &setting);

    const QStringList &baseUrls() const { return m_baseUrls; }
    bool isConfigured() const { return !m_baseUrls.isEmpty(); }
    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token);
    // The address that gave the last final answer; each request starts there.
    int startIndex() const { return m_startIndex; }

    // How long one address has for the whole exchange, and the largest answer taken.
    void setAttemptLimits(std::chrono::milliseconds timeout, qint64 maxBodyBytes);

    // One request: GET, POST or DELETE of `path` (beginning with "/"); completes with the
    // answer's object (an empty one when the answer is no JSON object).
    QCoro::Task<Json> request(QString method, QString path, std::optional<Json> body = std::nullopt);
    // Like request(), but a successful answer that is no JSON object fails too.
    QCoro::Task<Json> requestObject(QString method, QString path, std::optional<Json> body = std::nullopt);

    QCoro::Task<> sendCode(QString email);
    // Both keep the answer's token as the client's token and return it.
    QCoro::Task<QString> verify(QString email, QString code, QString device, QString platform);
    QCoro::Task<QString> resume();
    QCoro::Task<> logout();
    // An answer that is no JSON object (a captive portal's page, a cut body) is no
    // configuration: it fails rather than replace the one in force.
    QCoro::Task<Json> fetchAccountConfig();
    QCoro::Task<Json> listDevices();
    QCoro::Task<> deleteDevice(QString id);
    QCoro::Task<> lockDevice(QString id, bool locked);
    QCoro::Task<Json> syncRules(Json rules);

Q_SIGNALS:
    void tokenChanged();

private:
    struct Answer;
    QCoro::Task<Json> exchange(QString method, QString path, std::optional<Json> body, bool objectRequired);
    QCoro::Task<Answer> attempt(QString method, QString url, QByteArray body, bool sendsBody);
    QCoro::Task<QString> takeToken(QString path, Json body);

    QStringList m_baseUrls;
    std::optional<QString> m_token;
    int m_startIndex = 0;
    bool m_closing = false; // being destroyed: requests end as cancelled
    std::chrono::milliseconds m_timeout{8000};
    qint64 m_maxBodyBytes = 8 * 1024 * 1024;
    QNetworkAccessManager *m_network;
};

// The text form of a JSON value: a string as it is, a number or boolean as written.
QString jsonValueText(const Json &value);

} // namespace velmora
