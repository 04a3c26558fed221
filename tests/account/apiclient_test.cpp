/*
 * Pins down how ApiClient turns a call into HTTP requests and the answers into a result or an
 * ApiError, using loopback servers that answer, stay silent, or cut, drip or flood the body. A
 * request walks the base addresses from startIndex(): a final answer ends it and moves the start
 * to that address, while a transport failure or a status such as 500 or 503 sends it on to the
 * next. When no address gives a final answer, the error has status 0. The other tests cover the
 * method, path, headers and body of the operations, the token that verify() stores for later
 * requests, and a request whose client is destroyed.
 */
#include "account/apiclient.h"

#include "loopbackhttp.h"
#include "runtask.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace std::chrono_literals;
using velmora::ApiClient;
using velmora::ApiError;
using velmora::Json;
using velmora::test::LoopbackHttp;
using velmora::test::runTask;
using Reply = LoopbackHttp::Reply;

namespace {

// The default body is an empty object, so a case about the status alone yields no error text and
// no code.
Reply answer(int status, QByteArray body = "{}") { return Reply{.status = status, .body = std::move(body)}; }

// The ApiError a request ends with (a test failure when it succeeds).
ApiError failureOf(ApiClient &client, const QString &method = QStringLiteral("GET"), const QString &path = QStringLiteral("/v1/devices"))
{
    // Far above the client's eight seconds per attempt, so a stalled attempt ends by the client's
    // own limit and not by this one.
    try {
        runTask(client.request(method, path), 60000);
    } catch (const ApiError &error) {
        return error;
    }
    ADD_FAILURE() << "the request succeeded";
    // No test expects status -1, so the caller's own checks fail as well.
    return ApiError(-1, QStringLiteral("none"));
}

Json bodyOf(const LoopbackHttp::Request &request) { return Json::parse(request.body.toStdString()); }

} // namespace

TEST(ApiClient, BaseAddressesAreSplitAtCommasTrimmedAndKeptInOrder)
{
    // Blank pieces between or after commas are dropped, so a list of nothing but commas and blanks
    // gives no address at all.
    EXPECT_EQ(ApiClient::splitBaseUrls(QStringLiteral(" https://a.example/api , ,https://b.example,")),
              (QStringList{QStringLiteral("https://a.example/api"), QStringLiteral("https://b.example")}));
    EXPECT_TRUE(ApiClient::splitBaseUrls(QStringLiteral(" , ")).isEmpty());
    EXPECT_FALSE(ApiClient(QString()).isConfigured());
}

TEST(ApiClient, WithoutBaseAddressesEveryRequestFailsAtOnce)
{
    ApiClient client{QString()};
    const ApiError error = failureOf(client);
    // Status 0 stands for "no final answer from a server"; code and body are then empty, as there
    // is nothing to take them from.
    EXPECT_EQ(error.status(), 0);
    EXPECT_TRUE(error.code().isEmpty());
    EXPECT_TRUE(error.body().empty());
}

// Each answer of one address: whether the client goes on to the next address, and the
// request's outcome when it does not.
TEST(ApiClient, FinalAnswersAndRetries)
{
    struct Case {
        const char *name;
        Reply first;
        bool triesNext;
        int status;          // of the ApiError; 200: the request succeeds
        const char *message; // of the ApiError
        const char *code;
    };
    // Not every 5xx goes on to the next address: 501 and 502 are final, 500, 503 and 599 are not.
    // A number or boolean in "error" or "code" becomes its JSON text, so 5 gives "5" and 2.5 gives
    // "2.5". Null counts as missing, and a missing error text becomes "HTTP " with the status.
    const Case cases[] = {
        {"404 with error and code", answer(404, R"({"error":"No such device","code":"not_found","extra":1})"), false, 404,
         "No such device", "not_found"},
        {"429 without a body", answer(429, ""), false, 429, "HTTP 429", ""},
        {"an error that is a number", answer(400, R"({"error":5,"code":7})"), false, 400, "5", "7"},
        {"error and code null", answer(403, R"({"error":null,"code":null})"), false, 403, "HTTP 403", ""},
        {"booleans and fractions as written", answer(409, R"({"error":true,"code":2.5})"), false, 409, "true", "2.5"},
        {"an HTML error page", answer(401, "<html>sign in</html>"), false, 401, "HTTP 401", ""},
        {"a redirect is not followed", Reply{.status = 302, .body = "{}"}, false, 302, "HTTP 302", ""},
        {"501 is final", answer(501), false, 501, "HTTP 501", ""},
        {"502 is final", answer(502), false, 502, "HTTP 502", ""},
        {"500 tries the next", answer(500), true, 200, "", ""},
        {"503 tries the next", answer(503), true, 200, "", ""},
        {"599 tries the next", answer(599), true, 200, "", ""},
        {"no answer tries the next", Reply{.kind = Reply::Kind::Silent}, true, 200, "", ""},
        {"a cut body tries the next", Reply{.body = R"({"ok":)", .kind = Reply::Kind::Cut}, true, 200, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttp first([&](const auto &) { return c.first; });
        // A body of its own shows that the result came from this server and not from the first.
        LoopbackHttp second([](const auto &) { return answer(200, R"({"second":true})"); });
        ApiClient client(first.url() + QLatin1Char(',') + second.url());
        // Half a second instead of eight keeps the silent case short; the size limit stays at its
        // usual 8 MiB.
        client.setAttemptLimits(500ms, 8 * 1024 * 1024);
        if (c.status == 200) {
            EXPECT_EQ(runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/devices"))), Json::parse(R"({"second":true})"));
            EXPECT_EQ(client.startIndex(), 1);
        } else {
            const ApiError error = failureOf(client);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
            EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
            if (c.status == 404) {
                // The whole body reaches the caller, with members the client does not use itself,
                // such as "extra".
                EXPECT_EQ(error.body(), Json::parse(R"({"error":"No such device","code":"not_found","extra":1})"));
            }
            EXPECT_EQ(client.startIndex(), 0);
        }
        // The outcome alone would not show a needless second attempt after a final answer; the
        // count does.
        EXPECT_EQ(second.requests().size(), c.triesNext ? 1 : 0);
    }
}

TEST(ApiClient, AnAnswerThatIsNoObjectCountsAsAnEmptyOne)
{
    for (const QByteArray &body : {QByteArray("[1,2]"), QByteArray("<html>portal</html>"), QByteArray(""), QByteArray("\"text\"")}) {
        SCOPED_TRACE(body.toStdString());
        LoopbackHttp server([&](const auto &) { return answer(200, body); });
        ApiClient client(server.url());
        EXPECT_EQ(runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/devices"))), Json::object());
        // ... except for the account configuration, which would replace the one in force.
        const ApiError error = [&] {
            // failureOf() runs only request(), so this call needs its own catch. If nothing is
            // thrown, the -1 makes the check below fail.
            try {
                runTask(client.fetchAccountConfig());
            } catch (const ApiError &e) {
                return e;
            }
            return ApiError(-1, QString());
        }();
        // The status stays 200, not 0: a server did answer, only with something that is no
        // configuration.
        EXPECT_EQ(error.status(), 200);
    }
}

TEST(ApiClient, EveryAddressFailingEndsUnreachableWithTheLastFailure)
{
    LoopbackHttp a([](const auto &) { return answer(500); });
    LoopbackHttp b([](const auto &) { return answer(503); });
    ApiClient client(a.url() + QLatin1Char(',') + b.url());
    const ApiError error = failureOf(client);
    EXPECT_EQ(error.status(), 0);
    // Only the last failure is named: the 500 of the first address is lost behind the 503 of the
    // second.
    EXPECT_EQ(error.message(), QStringLiteral("Server unreachable (HTTP 503)"));
    EXPECT_TRUE(error.code().isEmpty());
    EXPECT_TRUE(error.body().empty());

    ApiClient alone(a.url());
    EXPECT_EQ(failureOf(alone).message(), QStringLiteral("Server unreachable (HTTP 500)"));

    ApiClient dead(LoopbackHttp::deadUrl());
    const ApiError refused = failureOf(dead);
    EXPECT_EQ(refused.status(), 0);
    EXPECT_TRUE(refused.message().startsWith(QStringLiteral("Server unreachable (")));
    // The reason in the brackets comes from the network layer and varies, so the test asks only
    // that there is one.
    EXPECT_GT(refused.message().size(), QStringLiteral("Server unreachable ()").size());
}

// With three addresses the order starts where the last final answer came from.
TEST(ApiClient, FailoverStartsAtTheAddressOfTheLastFinalAnswer)
{
    // The status each server answers with, by its index. The handlers read it at request time, so
    // assigning a new list changes the servers' behaviour between requests.
    QList<int> healthy{503, 200, 200};
    QStringList order;
    auto handlerFor = [&](int i) {
        // The index is captured by value because handlerFor's parameter is gone by the time the
        // handler runs; the rest is shared by reference.
        return [&, i](const LoopbackHttp::Request &) {
            order << QString::number(i);
            return answer(healthy[i]);
        };
    };
    LoopbackHttp s0(handlerFor(0)), s1(handlerFor(1)), s2(handlerFor(2));
    ApiClient client(QStringList{s0.url(), s1.url(), s2.url()}.join(QLatin1Char(',')));

    runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/devices")));
    EXPECT_EQ(order.join(QLatin1Char(' ')), QStringLiteral("0 1"));
    EXPECT_EQ(client.startIndex(), 1);

    order.clear();
    // The start is at 1 now: server 1 fails with 500, server 2 with 503, then the walk wraps round
    // to server 0, whose 200 moves the start there.
    healthy = {200, 500, 503};
    runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/devices")));
    EXPECT_EQ(order.join(QLatin1Char(' ')), QStringLiteral("1 2 0"));
    EXPECT_EQ(client.startIndex(), 0);

    // A final error answer moves the start as well; an unreachable end does not.
    order.clear();
    healthy = {500, 404, 200};
    failureOf(client);
    EXPECT_EQ(order.join(QLatin1Char(' ')), QStringLiteral("0 1"));
    EXPECT_EQ(client.startIndex(), 1);
    // All three fail, so no address has earned the start and it stays at 1, where the 404 had put
    // it.
    healthy = {500, 500, 500};
    failureOf(client);
    EXPECT_EQ(client.startIndex(), 1);
}

// The real limit: a first address that never answers costs eight seconds, then the second
// answers, and the next request starts with the second.
TEST(ApiClient, AnAddressThatNeverAnswersIsAbandonedAfterEightSeconds)
{
    LoopbackHttp silent([](const auto &) { return Reply{.kind = Reply::Kind::Silent}; });
    LoopbackHttp live([](const auto &) { return answer(200, R"({"ok":1})"); });
    ApiClient client(silent.url() + QLatin1Char(',') + live.url());
    // No setAttemptLimits() here, so the default applies. The 30 seconds leave room for the eight
    // lost on the silent address.
    EXPECT_EQ(runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/me/config")), 30000), Json::parse(R"({"ok":1})"));
    EXPECT_EQ(client.startIndex(), 1);
    runTask(client.request(QStringLiteral("GET"), QStringLiteral("/v1/me/config")), 30000);
    // One request for the silent server and two for the live one: the second call did not pay the
    // eight seconds again.
    EXPECT_EQ(silent.requests().size(), 1);
    EXPECT_EQ(live.requests().size(), 2);
}

// The limit covers the whole body: a server dripping a byte a second, or one sending 50 MB,
// ends the attempt as a failure of transport instead of a hang or a full memory.
TEST(ApiClient, SlowAndHugeAnswersEndTheAttempt)
{
    // A hundred bytes at this pace would take far longer than the 1.5 seconds allowed below, so
    // the attempt ends only if arriving bytes do not extend the limit.
    LoopbackHttp drip([](const auto &) { return Reply{.body = QByteArray(100, ' '), .kind = Reply::Kind::Drip}; });
    ApiClient slow(drip.url());
    slow.setAttemptLimits(1500ms, 8 * 1024 * 1024);
    const ApiError dripped = failureOf(slow);
    EXPECT_EQ(dripped.status(), 0);
    EXPECT_TRUE(dripped.message().startsWith(QStringLiteral("Server unreachable (no answer within"))) << dripped.message().toStdString();

    LoopbackHttp flood([](const auto &) { return Reply{.kind = Reply::Kind::Flood, .floodBytes = 50 * 1024 * 1024}; });
    // Left at the default limits. The message checked below names the size, so the attempt has to
    // end on that and not on the time.
    ApiClient client(flood.url());
    const ApiError flooded = failureOf(client);
    EXPECT_EQ(flooded.status(), 0);
    EXPECT_EQ(flooded.message(), QStringLiteral("Server unreachable (answer larger than 8 MiB)"));
}

TEST(ApiClient, HeadersAndBodiesOfEachOperation)
{
    LoopbackHttp server([](const LoopbackHttp::Request &request) {
        if (request.path.endsWith("/verify") || request.path.endsWith("/resume"))
            return answer(200, R"({"token":"s3ss10n"})");
        return answer(200, R"({"rules":[]})");
    });
    // The base address has a path of its own, which has to stay in front of each operation's path.
    ApiClient client(server.url() + QStringLiteral("/prefix"));
    // A reference to the server's own list, so last() is the newest request after each call.
    const auto &requests = server.requests();

    runTask(client.sendCode(QStringLiteral("a@example.com")));
    EXPECT_EQ(requests.last().method, "POST");
    EXPECT_EQ(requests.last().path, "/prefix/v1/auth/code");
    EXPECT_EQ(requests.last().headers.value("content-type"), "application/json");
    // No token is set yet, so the header has to be absent, not empty.
    EXPECT_FALSE(requests.last().headers.contains("authorization"));
    EXPECT_EQ(requests.last().body, R"({"email":"a@example.com"})");

    EXPECT_EQ(runTask(client.verify(QStringLiteral("a@example.com"), QStringLiteral("123456"), QStringLiteral("linux box"),
                                    QStringLiteral("linux"))),
              QStringLiteral("s3ss10n"));
    // Compared as raw text, so the order of the members counts, and an empty model is sent rather
    // than left out.
    EXPECT_EQ(requests.last().body, R"({"email":"a@example.com","code":"123456","device":"linux box","platform":"linux","model":""})");
    EXPECT_EQ(client.token(), QStringLiteral("s3ss10n"));

    // From now on every request carries the token; GET and DELETE carry no body, but the type.
    runTask(client.listDevices());
    EXPECT_EQ(requests.last().method, "GET");
    EXPECT_EQ(requests.last().headers.value("authorization"), "Bearer s3ss10n");
    EXPECT_EQ(requests.last().headers.value("content-type"), "application/json");
    EXPECT_TRUE(requests.last().body.isEmpty());
    // The default "0" accepts both a missing content length and an explicit zero.
    EXPECT_EQ(requests.last().headers.value("content-length", "0"), "0");

    runTask(client.deleteDevice(QStringLiteral("dev-1")));
    EXPECT_EQ(requests.last().method, "DELETE");
    EXPECT_EQ(requests.last().path, "/prefix/v1/devices/dev-1");
    EXPECT_TRUE(requests.last().body.isEmpty());

    runTask(client.lockDevice(QStringLiteral("dev-2"), true));
    EXPECT_EQ(requests.last().path, "/prefix/v1/devices/dev-2/lock");
    EXPECT_EQ(requests.last().body, R"({"locked":true})");

    runTask(client.request(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout")));
    // A POST without a body from the caller still sends an empty object, to match its JSON content
    // type.
    EXPECT_EQ(requests.last().body, "{}");
    EXPECT_EQ(requests.last().headers.value("content-type"), "application/json");

    Json rules = Json::parse(R"([{"id":"r1","type":"domain_suffix"}])");
    runTask(client.syncRules(rules));
    EXPECT_EQ(requests.last().path, "/prefix/v1/rules/sync");
    EXPECT_EQ(bodyOf(requests.last()).dump(), R"({"rules":[{"id":"r1","type":"domain_suffix"}]})");

    EXPECT_EQ(runTask(client.resume()), QStringLiteral("s3ss10n"));
    // resume() sends no token in the body; like the logout above, it posts an empty object.
    EXPECT_EQ(requests.last().body, "{}");
}

// A device id is one segment of the path, whatever it holds: a slash, a query or fragment
// mark, a blank, a percent sign or a letter outside ASCII never changes which path is asked.
TEST(ApiClient, DeviceIdsReachTheServerAsOneEncodedPathSegment)
{
    LoopbackHttp server;
    ApiClient client(server.url() + QStringLiteral("/prefix"));
    const auto &requests = server.requests();
    // A percent sign in an id is itself encoded, so "%2F" goes out as "%252F" and cannot turn into
    // a slash at the server. The é becomes its two UTF-8 bytes, C3 and A9, and the plus sign %2B.
    // Letters, digits and "-._~" stay as they are.
    const struct {
        QString id;
        QByteArray segment;
    } cases[] = {
        {QStringLiteral("a/b?c#d e"), "a%2Fb%3Fc%23d%20e"},
        {QStringLiteral("%2F..%"), "%252F..%25"},
        {QStringLiteral("d\u00e9v+1"), "d%C3%A9v%2B1"},
        {QStringLiteral("dev-1._~"), "dev-1._~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        runTask(client.deleteDevice(c.id));
        EXPECT_EQ(requests.last().method, "DELETE");
        EXPECT_EQ(requests.last().path, "/prefix/v1/devices/" + c.segment);
        // A check on the table itself: each expected segment has to decode to the id it stands
        // for.
        EXPECT_EQ(QByteArray::fromPercentEncoding(c.segment), c.id.toUtf8());

        runTask(client.lockDevice(c.id, false));
        EXPECT_EQ(requests.last().method, "POST");
        // The slash before "lock" is a real separator and stays unencoded, unlike a slash within
        // the id.
        EXPECT_EQ(requests.last().path, "/prefix/v1/devices/" + c.segment + "/lock");
    }
}

TEST(ApiClient, ASessionAnswerWithoutAStringTokenFailsAndKeepsTheToken)
{
    // The last body is no JSON, so it counts as an empty object and fails for the same reason as
    // the first: no token in it.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"token":42})"), QByteArray(R"({"token":null})"), QByteArray("<html/>")}) {
        SCOPED_TRACE(body.toStdString());
        LoopbackHttp server([&](const auto &) { return answer(200, body); });
        ApiClient client(server.url());
        client.setToken(QStringLiteral("before"));
        EXPECT_THROW(runTask(client.resume()), ApiError);
        // The stored token may be replaced only once the answer has proved to hold a string;
        // otherwise one bad answer would lose a working session.
        EXPECT_EQ(client.token(), QStringLiteral("before"));
    }
}

// A client that goes away while a request is out ends that request at once, as cancelled,
// instead of leaving it to its timer.
TEST(ApiClient, ARequestOutlivingItsClientEndsCancelled)
{
    LoopbackHttp silent([](const auto &) { return Reply{.kind = Reply::Kind::Silent}; });
    // Held by pointer so that the test can destroy the client while the task it returned lives on.
    auto client = std::make_unique<ApiClient>(silent.url());
    auto running = client->request(QStringLiteral("GET"), QStringLiteral("/v1/devices"));
    // The request has to have reached the server first; otherwise the test would not show what
    // happens to one already under way.
    ASSERT_TRUE(velmora::test::waitUntil([&] { return silent.requests().size() == 1; }));
    client.reset();
    try {
        // Two seconds is less than the eight of the attempt limit, so a request left to its timer
        // would not end in time.
        runTask(std::move(running), 2000);
        ADD_FAILURE() << "the request succeeded";
    } catch (const ApiError &error) {
        EXPECT_EQ(error.status(), 0);
        EXPECT_EQ(error.message(), QStringLiteral("Server unreachable (cancelled)"));
    }
}
