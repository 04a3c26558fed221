/*
 * Talks JSON over HTTP to the account server, which may be reachable under several base addresses.
 * The public calls build a path and a body and pass them to exchange(), which tries the addresses
 * in turn, with attempt() making one request to one address. Transport trouble comes back as an
 * Answer so that the next address gets its turn; an answer that counts as the backend's becomes a
 * Json object or an ApiError. Calls share the token, which takeToken() replaces, and the index of
 * the address that last answered, where the next call starts.
 */
#include "account/apiclient.h"

#include "core/boundedjson.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>


namespace velmora {

// A body of any other shape is replaced by an empty object, so handlers can look up keys in it
// without checking.
ApiError::ApiError(int status, const QString &message, QString code, Json body)
    : Failure(message)
    , m_status(status)
    , m_code(std::move(code))
    , m_body(body.is_object() ? std::move(body) : Json::object())
{
}

// A string comes without its quotes, anything else as JSON text: the number 42 gives "42".
QString jsonValueText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(jsonText(value));
}

namespace {
// Tells a waiting attempt that its reply ended, or went away with the client's manager. The
// attempt owns it, so the wake-up always comes: a reply's own signals die with the reply.
class ReplyWatch : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Connected to both finished() and destroyed() of a reply; whichever comes first ends the
    // wait. The class is declared in a source file, so the signal's code comes from the
    // apiclient.moc include at the end.
    void ended();
};

// `id` as one segment of a request's path: every byte but the unreserved ones percent-encoded.
QString pathSegment(const QString &id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }
} // namespace

struct ApiClient::Answer {
    bool received = false; // false: the attempt failed in transport; `failure` says how
    // Stays 0 unless `received` is true.
    int status = 0;
    // May hold part of an answer when the attempt failed, so it counts only together with
    // `received`.
    QByteArray body;
    QString failure;
};

ApiClient::ApiClient(const QString &baseUrls, QObject *parent)
    : QObject(parent)
    , m_baseUrls(splitBaseUrls(baseUrls))
    , m_network(new QNetworkAccessManager(this))
{
}

ApiClient::~ApiClient()
{
    // Requests still out end now, as cancelled, rather than waiting for their timers with
    // nobody left to answer: each one's coroutine resumes here and unwinds.
    m_closing = true;
    const auto replies = m_network->findChildren<QNetworkReply *>();
    // abort() makes a reply finish at once, so waiting coroutines can run inside this loop while
    // the members still exist.
    for (QNetworkReply *reply : replies)
        reply->abort();
}

// The order of the setting is the order of trying. Blank pieces are dropped: "a, ,b," gives a and
// b.
QStringList ApiClient::splitBaseUrls(const QString &setting)
{
    QStringList urls;
    for (const QString &piece : setting.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            urls.append(trimmed);
    }
    return urls;
}

void ApiClient::setToken(std::optional<QString> token)
{
    // Setting the same token again emits nothing, so tokenChanged() always means a different
    // value.
    if (token == m_token)
        return;
    m_token = std::move(token);
    Q_EMIT tokenChanged();
}

void ApiClient::setAttemptLimits(std::chrono::milliseconds timeout, qint64 maxBodyBytes)
{
    // Attempts already running keep the limits they copied at their start.
    m_timeout = timeout;
    m_maxBodyBytes = maxBodyBytes;
}

// Makes one request to one address. Trouble on the way is reported in `failure` rather than
// thrown, which lets exchange() go on to the next address.
QCoro::Task<ApiClient::Answer> ApiClient::attempt(QString method, QString url, QByteArray body, bool sendsBody)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Read anew for each attempt, so a token changed during an exchange is used from its next
    // address on.
    if (m_token)
        request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    // A redirect is an answer of its own (a captive portal's, typically): never followed with
    // the token, never taken for the backend's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // The manager owns its replies: should the client go while a request runs, the reply
    // goes with it, and this attempt ends as cancelled instead of touching it.
    const QPointer<QNetworkReply> reply = sendsBody ? m_network->sendCustomRequest(request, method.toLatin1(), body)
                                                    : m_network->sendCustomRequest(request, method.toLatin1());
    const auto release = qScopeGuard([reply] {
        if (reply) {
            // Disconnecting has to come before abort(). This guard was declared before `answer`,
            // `tooLarge` and `watch`, so it runs after they are destroyed, and a signal sent by
            // abort() would reach handlers that refer to them.
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    });

    // Local copies, because after the wait the limits may have been changed or the client may be
    // gone.
    const qint64 maxBody = m_maxBodyBytes;
    const auto timeout = m_timeout;
    Answer answer;
    bool tooLarge = false;
    // The body is gathered as it arrives, so one that is too large is cut off at the limit instead
    // of being received whole.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&answer, &tooLarge, maxBody, r = reply.data()] {
        answer.body += r->readAll();
        if (answer.body.size() > maxBody) {
            // Set before abort(), which sends finished() and may wake the waiting attempt right
            // away.
            tooLarge = true;
            r->abort();
        }
    });
    ReplyWatch watch;
    QObject::connect(reply, &QNetworkReply::finished, &watch, &ReplyWatch::ended);
    QObject::connect(reply, &QObject::destroyed, &watch, &ReplyWatch::ended);
    // Without a value when the time ran out. The time covers the whole attempt including the body,
    // not just the wait for the first byte.
    const bool finished = (co_await qCoro(&watch, &ReplyWatch::ended, timeout)).has_value();
    // Checked first, as every step after it reads from the reply.
    if (!reply) {
        answer.failure = QStringLiteral("cancelled");
        co_return answer;
    }
    if (!finished) {
        answer.failure = QStringLiteral("no answer within %1 s").arg(double(timeout.count()) / 1000.0);
        co_return answer;
    }
    // Comes before the look at error(): the abort for size leaves a cancelled error there, which
    // would otherwise be reported as a transport failure.
    if (tooLarge) {
        answer.failure = QStringLiteral("answer larger than %1 MiB").arg(maxBody / (1024 * 1024));
        co_return answer;
    }
    // Errors of the network or a proxy (a connection cut before the whole body came) are
    // failures of transport, whatever status came first; the others mirror the status.
    const QNetworkReply::NetworkError error = reply->error();
    // Qt numbers network and proxy errors below ContentAccessDenied and HTTP ones from there on. A
    // 404 is ContentNotFoundError, above the range, and so counts as an answer.
    const bool transportError = error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (transportError || !status.isValid() || status.toInt() <= 0) {
        answer.failure = reply->errorString();
        co_return answer;
    }
    // Takes what no readyRead() has delivered yet, which is why the size is checked once more.
    answer.body += reply->readAll();
    if (answer.body.size() > maxBody) {
        answer.body.clear();
        answer.failure = QStringLiteral("answer larger than %1 MiB").arg(maxBody / (1024 * 1024));
        co_return answer;
    }
    answer.received = true;
    answer.status = status.toInt();
    co_return answer;
}

QCoro::Task<Json> ApiClient::request(QString method, QString path, std::optional<Json> body)
{
    // Without the object requirement, a successful answer that is empty or no JSON object is
    // returned as an empty object.
    co_return co_await exchange(std::move(method), std::move(path), std::move(body), false);
}

QCoro::Task<Json> ApiClient::requestObject(QString method, QString path, std::optional<Json> body)
{
    co_return co_await exchange(std::move(method), std::move(path), std::move(body), true);
}

QCoro::Task<Json> ApiClient::exchange(QString method, QString path, std::optional<Json> body, bool objectRequired)
{
    const int n = int(m_baseUrls.size());
    if (n == 0)
        throw ApiError(0, QStringLiteral("No account server is configured in this build"));
    const QPointer<ApiClient> self(this);
    const bool sendsBody = method != QLatin1String("GET") && method != QLatin1String("DELETE");
    // GET and DELETE go without a body even if one was passed; the other methods send "{}" when
    // none was.
    const QByteArray bodyText = sendsBody ? (body ? QByteArray::fromStdString(jsonText(*body)) : QByteArrayLiteral("{}")) : QByteArray();
    const QStringList baseUrls = m_baseUrls;
    // Fixed for the whole round, as another call may move m_startIndex during a wait. With three
    // addresses and a start of 1 the order is 1, 2, 0, each tried once.
    const int start = m_startIndex;

    QString lastFailure;
    for (int j = 0; j < n; ++j) {
        const int index = (start + j) % n;
        Answer answer = co_await attempt(method, baseUrls[index] + path, bodyText, sendsBody);
        // Both tests are needed: while the destructor's body runs, the QPointer is still set and
        // only m_closing tells that the client is going.
        if (!self || self->m_closing)
            throw ApiError(0, QStringLiteral("Server unreachable (cancelled)"));
        if (!answer.received) {
            lastFailure = answer.failure;
            continue;
        }
        const int status = answer.status;
        // Such a server error moves on to the next address, for example 500 or 503. 501 and 502
        // are taken as the backend's own answer and end the round.
        if (status >= 500 && status != 501 && status != 502) {
            lastFailure = QStringLiteral("HTTP %1").arg(status);
            continue;
        }
        // Remembered for error answers too: a 401 still shows that this address responds.
        m_startIndex = index;
        const ParsedJson parsed = parseBoundedJson(std::string_view(answer.body.constData(), std::size_t(answer.body.size())));
        const bool isObject = parsed.ok() && parsed.value.is_object();
        Json object = isObject ? parsed.value : Json::object();
        // Redirects are not followed, so a 302 falls through to the error below.
        if (status < 300) {
            if (objectRequired && !isObject)
                throw ApiError(status, QStringLiteral("The account server's answer could not be read"));
            co_return object;
        }
        const auto error = object.find("error");
        const auto code = object.find("code");
        // The texts are copied out of `object` before it is moved into the error. A 404 with an
        // HTML page has no "error" entry and reads "HTTP 404" with an empty code.
        const QString message = error != object.end() && !error->is_null() ? jsonValueText(*error) : QStringLiteral("HTTP %1").arg(status);
        const QString codeText = code != object.end() && !code->is_null() ? jsonValueText(*code) : QString();
        throw ApiError(status, message, codeText, std::move(object));
    }
    // Status 0 marks that no address gave a usable answer. Only the last failure is named: a
    // timeout at the first address and a 503 at the second give "Server unreachable (HTTP 503)".
    throw ApiError(0, QStringLiteral("Server unreachable (%1)").arg(lastFailure));
}

QCoro::Task<> ApiClient::sendCode(QString email)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    co_await request(QStringLiteral("POST"), QStringLiteral("/v1/auth/code"), std::move(body));
}

QCoro::Task<QString> ApiClient::takeToken(QString path, Json body)
{
    const QPointer<ApiClient> self(this);
    const Json answer = co_await request(QStringLiteral("POST"), std::move(path), std::move(body));
    const auto token = answer.find("token");
    // The type is tested before get_ref(), which throws on a value that is no string. An empty
    // token counts as none, so the client never takes one over from an answer.
    if (token == answer.end() || !token->is_string() || token->get_ref<const std::string &>().empty())
        throw ApiError(200, QStringLiteral("The account server sent no session"));
    QString value = QString::fromStdString(token->get<std::string>());
    // Set before the caller resumes, so its next request already carries the new token.
    if (self)
        setToken(value);
    co_return value;
}

QCoro::Task<QString> ApiClient::verify(QString email, QString code, QString device, QString platform)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["code"] = code.toStdString();
    body["device"] = device.toStdString();
    body["platform"] = platform.toStdString();
    body["model"] = "";
    co_return co_await takeToken(QStringLiteral("/v1/auth/verify"), std::move(body));
}

QCoro::Task<QString> ApiClient::resume()
{
    Json empty = Json::object();
    // The body is empty because the limit token in the Authorization header says which sign-in is
    // meant; the session token then replaces it.
    co_return co_await takeToken(QStringLiteral("/v1/auth/resume"), std::move(empty));
}

// Leaves the token in the client; Account::endSession() clears it, also when this call fails.
QCoro::Task<> ApiClient::logout()
{
    Json empty = Json::object();
    co_await request(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"), std::move(empty));
}

// The configuration has to be an object, so an unreadable answer throws here instead of passing
// for an empty configuration.
QCoro::Task<Json> ApiClient::fetchAccountConfig() { co_return co_await requestObject(QStringLiteral("GET"), QStringLiteral("/v1/me/config")); }

QCoro::Task<Json> ApiClient::listDevices() { co_return co_await request(QStringLiteral("GET"), QStringLiteral("/v1/devices")); }

QCoro::Task<> ApiClient::deleteDevice(QString id)
{
    // Encoding keeps the id a single segment: "a/b" becomes "a%2Fb" and cannot change the path.
    co_await request(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/") + pathSegment(id));
}

QCoro::Task<> ApiClient::lockDevice(QString id, bool locked)
{
    Json body = Json::object();
    // Locking and unlocking share one path; this flag tells them apart.
    body["locked"] = locked;
    co_await request(QStringLiteral("POST"), QStringLiteral("/v1/devices/") + pathSegment(id) + QStringLiteral("/lock"), std::move(body));
}

QCoro::Task<Json> ApiClient::syncRules(Json rules)
{
    Json body = Json::object();
    body["rules"] = std::move(rules);
    co_return co_await request(QStringLiteral("POST"), QStringLiteral("/v1/rules/sync"), std::move(body));
}

} // namespace velmora

#include "apiclient.moc"
