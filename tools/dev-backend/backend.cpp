/*
 * Answers a small sign-in, device and rule-sync API from a SQLite database, with each account's
 * server links read from text files. open() has to succeed before handle() is called. handle()
 * wraps each request in one transaction and gives it to a fresh Api, whose route() picks the
 * handler, checks the bearer token and parses the body. How a handler reports an error decides
 * what is stored: a thrown Refusal or DatabaseFailure rolls everything back, while a returned
 * error response is committed like a success.
 */
#include "backend.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>
#include <cstring>
#include <vector>

namespace devbackend {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 codeLifetimeMs = 10 * 60 * 1000;
// Wrong guesses one code allows: the fifth deletes it.
constexpr int maxCodeTries = 5;
constexpr qint64 limitTokenLifetimeMs = 10 * 60 * 1000;
constexpr int maxJsonDepth = 64;

// A request the contract refuses: nothing it did is kept.
struct Refusal
{
    int status;
    QString message;
    QString code;
};

// Thrown when SQLite fails. The message goes to stderr, and the client gets a general 500 answer.
struct DatabaseFailure
{
    QString message;
};

Response jsonResponse(int status, const Json &body)
{
    // Indent -1 gives compact output. The replace handler turns invalid UTF-8 into replacement
    // characters, where the default handler would throw.
    return {status, QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace))};
}

// Builds the answer without undoing anything. A handler that has to drop its writes throws a
// Refusal instead.
Response errorResponse(int status, const QString &message, const QString &code)
{
    Json body = Json::object();
    body["error"] = message.toStdString();
    body["code"] = code.toStdString();
    return jsonResponse(status, body);
}

Refusal badRequest(const QString &message) { return {400, message, QStringLiteral("bad_request")}; }

// nlohmann's parser sets no depth limit of its own: a document nested deeper than any request
// needs is refused before it is parsed.
bool withinDepth(const QByteArray &text)
{
    // Counts open brackets outside strings in one pass. The text {"a":"[["} reaches depth 1,
    // because the brackets inside the string are passed over.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // 64 open levels pass and the 65th is refused.
            if (++depth > maxJsonDepth)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// The body of a POST: a JSON object, keys in the order sent. An empty body counts as {}.
Json parseObject(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return Json::object();
    if (!withinDepth(body))
        throw badRequest(QStringLiteral("The JSON body is nested too deeply"));
    // With exceptions turned off, a syntax error comes back as a discarded value, which is then
    // refused with a 400 like the other body errors.
    Json document = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (document.is_discarded())
        throw badRequest(QStringLiteral("The body is not valid JSON"));
    if (!document.is_object())
        throw badRequest(QStringLiteral("The body must be a JSON object"));
    return document;
}

QString toQString(const std::string &text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Throws a 400 both for a missing key and for a value of another type. An empty string passes, so
// callers that need text check for it themselves.
QString stringField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw badRequest(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    return toQString(it->get_ref<const std::string &>());
}

// Lower case, trimmed; also the name of the account's servers file, so nothing that could
// leave the servers folder.
QString normalEmail(const QString &raw)
{
    const QString email = raw.trimmed().toLower();
    // Three characters is the shortest form with something on both sides of the single @. Since
    // the result becomes a file name, a leading dot is refused here, and slashes and backslashes
    // in the loop below.
    bool ok = email.size() >= 3 && email.size() <= 254 && email.count(QLatin1Char('@')) == 1
        && !email.startsWith(QLatin1Char('@')) && !email.endsWith(QLatin1Char('@'))
        && !email.startsWith(QLatin1Char('.'));
    for (const QChar c : email) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            ok = false;
    }
    if (!ok)
        throw Refusal{400, QStringLiteral("Enter a valid email address"), QStringLiteral("invalid_email")};
    return email;
}

// Returns the given number of random bytes as unpadded URL-safe Base64: 12 bytes become 16
// characters, 32 become 43. That alphabet has no slash, so a device id fits into one path segment
// in route().
QString randomText(int bytes)
{
    // Rounds up to whole 32-bit words, since the generator fills words: 12 bytes take 3 words, 13
    // would take 4.
    std::vector<quint32> words(size_t((bytes + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray raw(bytes, '\0');
    std::memcpy(raw.data(), words.data(), size_t(bytes));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Tokens are kept only as their hashes.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::string isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Wraps one prepared statement and turns a failed prepare or exec into DatabaseFailure, so callers
// need no checks and handle() rolls back. bind() fills the question marks from left to right, one
// call for each, and run() comes after the last. next() has to return true before value() is read.
class Sql
{
public:
    Sql(const QSqlDatabase &db, const QString &text) : m_query(db)
    {
        if (!m_query.prepare(text))
            throw DatabaseFailure{m_query.lastError().text()};
    }
    Sql &bind(const QVariant &value)
    {
        m_query.addBindValue(value);
        return *this;
    }
    Sql &run()
    {
        if (!m_query.exec())
            throw DatabaseFailure{m_query.lastError().text()};
        return *this;
    }
    bool next() { return m_query.next(); }
    QVariant value(int i) const { return m_query.value(i); }

private:
    QSqlQuery m_query;
};

// Who sent the request, as found by authenticate(). The kind decides which fields are set: a
// session has email and deviceId; a limit token has tokenHash, email and the details of the
// sign-in it stands for. With None all of them are empty.
struct Caller
{
    enum class Kind { None, Session, Limit };
    Kind kind = Kind::None;
    QString email;
    QString deviceId; // a session's device
    QString tokenHash; // a limit token's hash
    QString device, platform, model; // a limit token's pending sign-in
};

// Which callers a route accepts. For Open routes the token is not even looked at.
enum class Access { Open, Session, SessionOrLimit, Limit };

// One request against the database, inside the transaction handle() opened.
class Api
{
public:
    Api(const QSqlDatabase &db, const QString &dataDir, int maxDevices)
        : m_db(db), m_dataDir(dataDir), m_max(maxDevices), m_now(QDateTime::currentMSecsSinceEpoch())
    {
    }

    // Checks in a fixed order: path (404), method (405), token (401), body (400). A malformed body
    // sent without a valid token to a protected route is therefore answered with 401.
    Response route(const Request &request)
    {
        // The leading slash gives an empty first part: "/v1/auth/code" becomes "", "v1", "auth",
        // "code", and p keeps the last two.
        const QStringList parts = request.path.split(QLatin1Char('/'));
        if (parts.size() < 3 || !parts[0].isEmpty() || parts[1] != QLatin1String("v1"))
            return notFound();
        const QStringList p = parts.mid(2);
        // True when the path has exactly these parts. The length is compared first, so p[i] stays
        // in range.
        const auto is = [&p](std::initializer_list<const char *> names) {
            if (qsizetype(names.size()) != p.size())
                return false;
            qsizetype i = 0;
            for (const char *name : names) {
                if (p[i++] != QLatin1String(name))
                    return false;
            }
            return true;
        };

        QByteArray method;
        Access access = Access::Open;
        std::function<Response(const Caller &, const Json &)> handler;
        if (is({"auth", "code"})) {
            method = "POST";
            handler = [this](const Caller &, const Json &body) { return authCode(body); };
        } else if (is({"auth", "verify"})) {
            method = "POST";
            handler = [this](const Caller &, const Json &body) { return verify(body); };
        } else if (is({"auth", "resume"})) {
            method = "POST";
            access = Access::Limit;
            handler = [this](const Caller &caller, const Json &) { return resume(caller); };
        } else if (is({"auth", "logout"})) {
            method = "POST";
            access = Access::Session;
            handler = [this](const Caller &caller, const Json &) { return logout(caller); };
        } else if (is({"me", "config"})) {
            method = "GET";
            access = Access::Session;
            handler = [this](const Caller &caller, const Json &) { return config(caller); };
        } else if (is({"devices"})) {
            method = "GET";
            access = Access::SessionOrLimit;
            handler = [this](const Caller &caller, const Json &) { return devices(caller); };
        } else if (p.size() == 2 && p[0] == QLatin1String("devices") && !p[1].isEmpty()) {
            // The id is part of the path, so these two routes are matched by hand. An empty id
            // falls through to 404.
            method = "DELETE";
            access = Access::SessionOrLimit;
            const QString id = p[1];
            handler = [this, id](const Caller &caller, const Json &) { return deleteDevice(caller, id); };
        } else if (p.size() == 3 && p[0] == QLatin1String("devices") && !p[1].isEmpty() && p[2] == QLatin1String("lock")) {
            method = "POST";
            access = Access::SessionOrLimit;
            const QString id = p[1];
            handler = [this, id](const Caller &caller, const Json &body) { return lock(caller, id, body); };
        } else if (is({"rules", "sync"})) {
            method = "POST";
            access = Access::Session;
            handler = [this](const Caller &caller, const Json &body) { return syncRules(caller, body); };
        } else {
            return notFound();
        }
        if (request.method != method)
            return errorResponse(405, QStringLiteral("Use %1 here").arg(QLatin1String(method)), QStringLiteral("method_not_allowed"));

        Caller caller;
        if (access != Access::Open) {
            caller = authenticate(request);
            // A session passes everywhere except on Limit routes, a limit token everywhere except
            // on Session routes. Kind None matches neither side, so an unknown or expired token
            // ends in 401.
            const bool allowed = (caller.kind == Caller::Kind::Session && access != Access::Limit)
                || (caller.kind == Caller::Kind::Limit && access != Access::Session);
            if (!allowed)
                return errorResponse(401, QStringLiteral("Sign in first"), QStringLiteral("unauthorized"));
        }
        // Bodies sent with GET or DELETE are ignored, even malformed ones.
        const Json body = method == "POST" ? parseObject(request.body) : Json::object();
        return handler(caller, body);
    }

private:
    static Response notFound() { return errorResponse(404, QStringLiteral("Not found"), QStringLiteral("not_found")); }
    static Response ok() { return jsonResponse(200, Json::object()); }

    // Looks the token's hash up among the sessions first, then among the limit tokens. A missing
    // header, another scheme or an unknown token gives a Caller of kind None, and route() decides
    // what that means.
    Caller authenticate(const Request &request)
    {
        Caller caller;
        const QByteArray header = request.headers.value("authorization");
        // Only the comparison is in lower case. The token is cut from the original header after
        // the 7 characters of "bearer ", because its case matters for the hash.
        if (!header.toLower().startsWith("bearer "))
            return caller;
        const QString token = QString::fromLatin1(header.mid(7).trimmed());
        if (token.isEmpty())
            return caller;
        const QString hash = tokenHash(token);
        // The join gives the account and means that a session whose device row is gone no longer
        // signs anyone in.
        Sql session(m_db, QStringLiteral(
            "SELECT d.id, d.email FROM sessions s JOIN devices d ON d.id = s.device_id WHERE s.token_hash = ?"));
        session.bind(hash).run();
        if (session.next()) {
            caller.kind = Caller::Kind::Session;
            caller.deviceId = session.value(0).toString();
            caller.email = session.value(1).toString();
            // Every request with a valid session renews last_seen. A Refusal later in the same
            // request takes that back with the rest.
            Sql(m_db, QStringLiteral("UPDATE devices SET last_seen = ? WHERE id = ?")).bind(m_now).bind(caller.deviceId).run();
            return caller;
        }
        Sql limit(m_db, QStringLiteral(
            "SELECT email, device, platform, model FROM limit_tokens WHERE token_hash = ? AND expires_at > ?"));
        limit.bind(hash).bind(m_now).run();
        if (limit.next()) {
            caller.kind = Caller::Kind::Limit;
            caller.tokenHash = hash;
            caller.email = limit.value(0).toString();
            caller.device = limit.value(1).toString();
            caller.platform = limit.value(2).toString();
            caller.model = limit.value(3).toString();
        }
        return caller;
    }

    // Stores a new code for the address. The email is the table's primary key, so asking again
    // replaces the earlier code and sets its tries back to 0.
    Response authCode(const Json &body)
    {
        const QString email = normalEmail(stringField(body, "email"));
        // Draws from 0 to 999999 and pads to six digits, so 42 becomes "000042". It has to stay
        // text, or the leading zeros would be lost in the comparison in verify().
        const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
        Sql(m_db, QStringLiteral("INSERT OR REPLACE INTO codes (email, code, expires_at, tries) VALUES (?, ?, ?, 0)"))
            .bind(email).bind(code).bind(m_now + codeLifetimeMs).run();
        // The answer to the client is an empty object, so this line on stderr is where the code
        // can be read.
        std::fprintf(stderr, "code %s %s\n", email.toUtf8().constData(), code.toUtf8().constData());
        std::fflush(stderr);
        return ok();
    }

    // Trades an emailed code for a session. All fields are read before the code is looked up, so a
    // request with a missing field does not use up a try.
    Response verify(const Json &body)
    {
        const QString rawEmail = stringField(body, "email");
        const QString code = stringField(body, "code");
        const QString device = stringField(body, "device");
        const QString platform = stringField(body, "platform");
        const QString model = stringField(body, "model");
        const QString email = normalEmail(rawEmail);
        // One answer for an unknown address, an expired code and a wrong code. It is returned, not
        // thrown, because a rollback would undo the counting of tries below.
        const Response invalid = errorResponse(401, QStringLiteral("Invalid or expired code"), QStringLiteral("invalid_code"));

        Sql stored(m_db, QStringLiteral("SELECT code, expires_at, tries FROM codes WHERE email = ?"));
        stored.bind(email).run();
        if (!stored.next())
            return invalid;
        const QString expected = stored.value(0).toString();
        const qint64 expiresAt = stored.value(1).toLongLong();
        const int tries = stored.value(2).toInt();
        if (expiresAt <= m_now || code.trimmed() != expected) {
            // Wrong guesses one to four raise tries to 4. The fifth finds 4 + 1 >= 5 and deletes
            // the code, after which the right code fails too.
            if (expiresAt <= m_now || tries + 1 >= maxCodeTries)
                Sql(m_db, QStringLiteral("DELETE FROM codes WHERE email = ?")).bind(email).run();
            else
                Sql(m_db, QStringLiteral("UPDATE codes SET tries = tries + 1 WHERE email = ?")).bind(email).run();
            return invalid;
        }
        // A code works once. It is gone even when signIn() answers with the device limit; the
        // limit token then takes its place.
        Sql(m_db, QStringLiteral("DELETE FROM codes WHERE email = ?")).bind(email).run();
        return signIn(email, device, platform, model);
    }

    struct DeviceRow
    {
        QString id;
        bool locked;
    };

    std::vector<DeviceRow> deviceRows(const QString &email)
    {
        // Oldest first, which signIn() relies on. The rowid settles devices created in the same
        // millisecond.
        Sql query(m_db, QStringLiteral("SELECT id, locked FROM devices WHERE email = ? ORDER BY created_at, rowid"));
        query.bind(email).run();
        std::vector<DeviceRow> rows;
        while (query.next())
            rows.push_back({query.value(0).toString(), query.value(1).toBool()});
        return rows;
    }

    // A full account signs out its oldest unlocked devices to make room, or, when too many are
    // locked, answers with a limit token for this sign-in.
    Response signIn(const QString &email, const QString &device, const QString &platform, const QString &model)
    {
        const std::vector<DeviceRow> rows = deviceRows(email);
        // How many devices must go so that one more fits. With a maximum of 3, two devices give 0,
        // three give 1, and five, possible after the maximum was lowered, give 3.
        const qsizetype excess = qsizetype(rows.size()) - m_max + 1;
        if (excess > 0) {
            QStringList unlocked;
            for (const DeviceRow &row : rows) {
                if (!row.locked)
                    unlocked.append(row.id);
            }
            // Checked before anything is removed: either enough unlocked devices exist or none is
            // signed out.
            if (unlocked.size() < excess)
                return deviceLimit(email, device, platform, model);
            for (qsizetype i = 0; i < excess; ++i)
                removeDevice(unlocked[i]);
        }
        return createSession(email, device, platform, model);
    }

    // Adds the device and its session without checking the maximum. signIn() and resume() make
    // sure there is room before they call it.
    Response createSession(const QString &email, const QString &device, const QString &platform, const QString &model)
    {
        const QString id = randomText(12);
        Sql(m_db, QStringLiteral("INSERT INTO devices (id, email, name, platform, model, locked, created_at, last_seen) "
                                 "VALUES (?, ?, ?, ?, ?, 0, ?, ?)"))
            .bind(id).bind(email).bind(device).bind(platform).bind(model).bind(m_now).bind(m_now).run();
        // The plain token exists only in this answer. The table gets its hash, so a lost token
        // cannot be read back.
        const QString token = randomText(32);
        Sql(m_db, QStringLiteral("INSERT INTO sessions (token_hash, device_id) VALUES (?, ?)")).bind(tokenHash(token)).bind(id).run();
        Json body = Json::object();
        body["token"] = token.toStdString();
        return jsonResponse(200, body);
    }

    // Answers 403 with a limit token that can list, lock and delete the account's devices and then
    // resume. The device details are stored with it, so resume() can finish the sign-in without
    // another code.
    Response deviceLimit(const QString &email, const QString &device, const QString &platform, const QString &model)
    {
        const QString token = randomText(32);
        Sql(m_db, QStringLiteral("INSERT INTO limit_tokens (token_hash, email, device, platform, model, expires_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"))
            .bind(tokenHash(token)).bind(email).bind(device).bind(platform).bind(model).bind(m_now + limitTokenLifetimeMs).run();
        Json body = Json::object();
        body["error"] = "Device limit reached";
        body["code"] = "device_limit";
        body["limit_token"] = token.toStdString();
        body["devices"] = deviceList(email);
        body["max"] = m_max;
        return jsonResponse(403, body);
    }

    // Deletes the sessions along with the device, as the schema has no cascade to do it. It does
    // not check whose device it is: callers pass ids they already know to belong to the account.
    void removeDevice(const QString &id)
    {
        Sql(m_db, QStringLiteral("DELETE FROM sessions WHERE device_id = ?")).bind(id).run();
        Sql(m_db, QStringLiteral("DELETE FROM devices WHERE id = ?")).bind(id).run();
    }

    // Uses the same order as deviceRows(), so the first unlocked entry is the one signIn() would
    // sign out first.
    Json deviceList(const QString &email)
    {
        Sql query(m_db, QStringLiteral("SELECT id, name, platform, model, locked, created_at, last_seen FROM devices "
                                       "WHERE email = ? ORDER BY created_at, rowid"));
        query.bind(email).run();
        Json list = Json::array();
        while (query.next()) {
            Json device = Json::object();
            device["id"] = query.value(0).toString().toStdString();
            device["device"] = query.value(1).toString().toStdString();
            device["platform"] = query.value(2).toString().toStdString();
            device["model"] = query.value(3).toString().toStdString();
            device["locked"] = query.value(4).toBool();
            // Times are stored as milliseconds since the epoch and sent as ISO 8601 text in UTC.
            device["created_at"] = isoTime(query.value(5).toLongLong());
            device["last_seen"] = isoTime(query.value(6).toLongLong());
            list.push_back(std::move(device));
        }
        return list;
    }

    // Finishes a sign-in that was stopped by the device limit. Unlike signIn() it signs no device
    // out: with a maximum of 3, the account must be down to 2 devices or the answer is the limit
    // again.
    Response resume(const Caller &caller)
    {
        // A limit token works once. If the account is still full, deviceLimit() hands out a new
        // one with a fresh ten minutes.
        Sql(m_db, QStringLiteral("DELETE FROM limit_tokens WHERE token_hash = ?")).bind(caller.tokenHash).run();
        if (qsizetype(deviceRows(caller.email).size()) < m_max)
            return createSession(caller.email, caller.device, caller.platform, caller.model);
        return deviceLimit(caller.email, caller.device, caller.platform, caller.model);
    }

    // Removes the whole device, not just the token, which also frees its place under the maximum.
    Response logout(const Caller &caller)
    {
        removeDevice(caller.deviceId);
        return ok();
    }

    Response config(const Caller &caller)
    {
        Json links = Json::array();
        // The email was normalised at sign-in, so the file name has to be in lower case. An
        // account without a file gets an empty server list, not an error.
        QFile file(QDir(m_dataDir).filePath(QStringLiteral("servers/%1.txt").arg(caller.email)));
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (const QByteArray &raw : lines) {
                // Trimming also removes the carriage return of Windows line endings. Blank lines
                // and lines starting with # are skipped.
                const QByteArray line = raw.trimmed();
                if (!line.isEmpty() && !line.startsWith('#'))
                    links.push_back(QString::fromUtf8(line).toStdString());
            }
        }
        Json servers = Json::array();
        // All links go into one server entry: a file with two links gives one server holding both.
        // Without links there is no entry at all.
        if (!links.empty()) {
            Json server = Json::object();
            server["links"] = std::move(links);
            servers.push_back(std::move(server));
        }
        Json body = Json::object();
        body["servers"] = std::move(servers);
        return jsonResponse(200, body);
    }

    Response devices(const Caller &caller)
    {
        Json body = Json::object();
        body["devices"] = deviceList(caller.email);
        // A limit token has no device of its own yet, so "current" is left out for it.
        if (caller.kind == Caller::Kind::Session)
            body["current"] = caller.deviceId.toStdString();
        body["max"] = m_max;
        return jsonResponse(200, body);
    }

    // Matches id and account together. Another account's device is thus answered with the same 404
    // as one that does not exist.
    bool ownsDevice(const Caller &caller, const QString &id)
    {
        Sql query(m_db, QStringLiteral("SELECT 1 FROM devices WHERE id = ? AND email = ?"));
        query.bind(id).bind(caller.email).run();
        return query.next();
    }

    // A session may delete its own device, which works like logout(). The locked flag is not
    // consulted here; it only holds signIn() back.
    Response deleteDevice(const Caller &caller, const QString &id)
    {
        if (!ownsDevice(caller, id))
            return errorResponse(404, QStringLiteral("No such device"), QStringLiteral("not_found"));
        removeDevice(id);
        return ok();
    }

    Response lock(const Caller &caller, const QString &id, const Json &body)
    {
        // Accepts a real JSON boolean only. The number 1 or the text "true" gets a 400.
        const auto locked = body.find("locked");
        if (locked == body.end() || !locked->is_boolean())
            throw badRequest(QStringLiteral("\"locked\" must be true or false"));
        if (!ownsDevice(caller, id))
            return errorResponse(404, QStringLiteral("No such device"), QStringLiteral("not_found"));
        Sql(m_db, QStringLiteral("UPDATE devices SET locked = ? WHERE id = ?")).bind(locked->get<bool>() ? 1 : 0).bind(id).run();
        return ok();
    }

    // Merges by id: a sent rule replaces the stored one only when its updated_at is later.
    // Deleted rules stay as tombstones. Stored order first, new ids after in the order sent.
    Response syncRules(const Caller &caller, const Json &body)
    {
        const auto rules = body.find("rules");
        if (rules == body.end() || !rules->is_array())
            throw badRequest(QStringLiteral("\"rules\" must be a list"));
        // One checked rule. The pointer leads into the request body, which route() keeps unchanged
        // until the handler has returned.
        struct Sent
        {
            QString id;
            qint64 updatedMs;
            const Json *rule;
        };
        std::vector<Sent> sent;
        for (const Json &rule : *rules) {
            if (!rule.is_object())
                throw badRequest(QStringLiteral("Each rule must be an object"));
            const QString id = stringField(rule, "id");
            const QString updatedAt = stringField(rule, "updated_at");
            // Compared as milliseconds since the epoch, so times with different UTC offsets are
            // ordered by the moment they name, not by their text.
            const QDateTime time = QDateTime::fromString(updatedAt, Qt::ISODateWithMs);
            if (id.isEmpty() || !time.isValid())
                throw badRequest(QStringLiteral("A rule needs an id and an ISO 8601 updated_at"));
            sent.push_back({id, time.toMSecsSinceEpoch(), &rule});
        }

        // The account's rules by id with their times, and the highest position in use. An account
        // without rules starts at 0, so its first rule gets position 1.
        QHash<QString, qint64> stored;
        qint64 lastPosition = 0;
        Sql existing(m_db, QStringLiteral("SELECT id, updated_ms, position FROM rules WHERE email = ?"));
        existing.bind(caller.email).run();
        while (existing.next()) {
            stored.insert(existing.value(0).toString(), existing.value(1).toLongLong());
            lastPosition = qMax(lastPosition, existing.value(2).toLongLong());
        }
        for (const Sent &rule : sent) {
            // The whole rule is stored as sent, with its key order and any fields not known here.
            const QString text = QString::fromStdString(rule.rule->dump(-1, ' ', false, Json::error_handler_t::replace));
            const auto it = stored.constFind(rule.id);
            if (it == stored.constEnd()) {
                Sql(m_db, QStringLiteral("INSERT INTO rules (email, id, position, updated_ms, body) VALUES (?, ?, ?, ?, ?)"))
                    .bind(caller.email).bind(rule.id).bind(++lastPosition).bind(rule.updatedMs).bind(text).run();
            } else if (rule.updatedMs > *it) {
                // The position is left alone, so a changed rule keeps its place in the list.
                Sql(m_db, QStringLiteral("UPDATE rules SET updated_ms = ?, body = ? WHERE email = ? AND id = ?"))
                    .bind(rule.updatedMs).bind(text).bind(caller.email).bind(rule.id).run();
            } else {
                // An equal or earlier time loses. The client sees the stored rule in the answer
                // instead of its own.
                continue;
            }
            // Keeps the map current for an id sent twice in one request. With times 100 and then
            // 90 the second is skipped; with 100 and then 110 it updates the row. Without this
            // line the second would be inserted again and break the primary key.
            stored.insert(rule.id, rule.updatedMs);
        }

        // Answers with the account's full list after the merge, including rules this client did
        // not send.
        Json list = Json::array();
        Sql all(m_db, QStringLiteral("SELECT body FROM rules WHERE email = ? ORDER BY position"));
        all.bind(caller.email).run();
        while (all.next()) {
            const std::string text = all.value(0).toString().toStdString();
            Json rule = Json::parse(text, nullptr, false);
            // A stored body that cannot be parsed is left out, so one bad row does not fail the
            // whole sync.
            if (!rule.is_discarded())
                list.push_back(std::move(rule));
        }
        Json answer = Json::object();
        answer["rules"] = std::move(list);
        return jsonResponse(200, answer);
    }

    // A QSqlDatabase is a handle: this copy uses the same connection, and so the same transaction,
    // as handle().
    QSqlDatabase m_db;
    QString m_dataDir;
    int m_max;
    // Read once per request, so that every time Api writes or compares is the same moment.
    qint64 m_now;
};

} // namespace

// Touches neither disk nor database; that is left to open(). The connection name is fixed, and Qt
// replaces a connection added under a name already in use, so a process should have one open
// Backend at a time.
Backend::Backend(const QString &dataDir, int maxDevices)
    : m_dataDir(dataDir), m_maxDevices(maxDevices), m_connectionName(QStringLiteral("velmora-dev-backend"))
{
}

Backend::~Backend()
{
    if (!m_added)
        return;
    {
        // The inner block ends this handle's life before removeDatabase(), which expects that
        // nobody holds the connection any more. The false keeps Qt from opening a closed
        // connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Creates the folder, the database file and the tables as needed. On failure it returns false with
// the reason in *error, so error must not be null.
bool Backend::open(QString *error)
{
    if (!QDir().mkpath(m_dataDir)) {
        *error = QStringLiteral("cannot create %1").arg(m_dataDir);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // Set before the database is opened, so that the destructor also removes the connection after
    // a failed open.
    m_added = true;
    db.setDatabaseName(QDir(m_dataDir).filePath(QStringLiteral("backend.sqlite")));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // Run at every start: existing tables and their data stay as they are. A changed column here
    // therefore does not reach a database file that already has the table.
    const char *schema[] = {
        "CREATE TABLE IF NOT EXISTS codes (email TEXT PRIMARY KEY, code TEXT NOT NULL, "
        "expires_at INTEGER NOT NULL, tries INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, email TEXT NOT NULL, name TEXT NOT NULL, "
        "platform TEXT NOT NULL, model TEXT NOT NULL, locked INTEGER NOT NULL, created_at INTEGER NOT NULL, "
        "last_seen INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS devices_by_email ON devices (email, created_at)",
        "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, device_id TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS sessions_by_device ON sessions (device_id)",
        "CREATE TABLE IF NOT EXISTS limit_tokens (token_hash TEXT PRIMARY KEY, email TEXT NOT NULL, "
        "device TEXT NOT NULL, platform TEXT NOT NULL, model TEXT NOT NULL, expires_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS rules (email TEXT NOT NULL, id TEXT NOT NULL, position INTEGER NOT NULL, "
        "updated_ms INTEGER NOT NULL, body TEXT NOT NULL, PRIMARY KEY (email, id))",
    };
    for (const char *statement : schema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

Response Backend::handle(const Request &request)
{
    // Looks up the connection made by open(). Qt allows a connection to be used only from the
    // thread that created it, so both calls belong on the same thread.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction())
        return errorResponse(500, QStringLiteral("The database is unavailable"), QStringLiteral("internal"));
    try {
        Api api(db, m_dataDir, m_maxDevices);
        // Clears expired limit tokens on every request, so those of abandoned sign-ins do not pile
        // up.
        Sql(db, QStringLiteral("DELETE FROM limit_tokens WHERE expires_at <= ?")).bind(QDateTime::currentMSecsSinceEpoch()).run();
        Response response = api.route(request);
        // The response goes out only after the commit. If that fails, the client gets a 500 and
        // not a token that was never stored.
        if (!db.commit())
            throw DatabaseFailure{db.lastError().text()};
        return response;
    } catch (const Refusal &refusal) {
        // Also undoes writes made before the refusal, such as the last_seen update in
        // authenticate().
        db.rollback();
        return errorResponse(refusal.status, refusal.message, refusal.code);
    } catch (const DatabaseFailure &failure) {
        db.rollback();
        std::fprintf(stderr, "database error: %s\n", failure.message.toUtf8().constData());
        std::fflush(stderr);
        return errorResponse(500, QStringLiteral("Internal error"), QStringLiteral("internal"));
    }
}

} // namespace devbackend
