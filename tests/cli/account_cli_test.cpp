// velmora-cli's account commands against the real velmora-dev-backend, each computer a
// profile of its own (devbackendprofile.h).

#include "devbackendprofile.h"
#include "loopbackhttp.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace velmora::clitest;

// Runs `account status` as a process of its own, so the answer comes from what the profile has
// stored and the backend reports, not from memory of an earlier command. The caller compares
// single keys or the whole object.
Json status(Profile &profile, const QString &api)
{
    const Result r = profile.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("status")});
    // ASSERT macros return without a value and so only compile in void functions. This helper
    // therefore records the failure with EXPECT and still parses whatever was printed.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return parsed(r.out);
}

// Returns the printed array as it stands, so that callers can count it, compare it whole with an
// earlier answer, or dump it again as input for `config`.
Json locations(Profile &profile, const QString &api)
{
    const Result r = profile.run({QStringLiteral("--api"), api, QStringLiteral("locations")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return parsed(r.out);
}

std::vector<std::string> names(const Json &locations)
{
    // Keeps the printed order and length: a location without a name adds an empty string instead
    // of being dropped.
    std::vector<std::string> list;
    for (const Json &location : locations)
        list.push_back(location.value("name", ""));
    return list;
}

// Two locations: one per server.
const QByteArray kAccountLinks = "trojan://account-secret@127.0.0.2:9#Tokyo\n"
                                 "trojan://account-secret@127.0.0.3:9#Osaka\n";

TEST(AccountCli, ASignInKeepsItsSessionAndTheAccountsServersUntilSignOutEvenWithTheServerDown)
{
    DevBackend backend;
    // An empty URL means there is no backend to talk to. Stopping here avoids a row of misleading
    // failures from the commands below.
    ASSERT_FALSE(backend.url().isEmpty());
    backend.setServers(QStringLiteral("alice@example.com"), kAccountLinks);
    Profile alice;
    const QString api = backend.url();

    // The list before signing in is the baseline. Later counts are computed from its size and the
    // last check compares with it whole, so the test holds for a build with its own server list as
    // well as for one with an empty list.
    const Json builtIn = locations(alice, api);
    ASSERT_TRUE(builtIn.is_array());
    const Json before = status(alice, api);
    EXPECT_EQ(before, parsed(R"({"signedIn":false,"email":null,"locations":)" + QByteArray::number(qsizetype(builtIn.size()))
                             + R"(,"devices":0,"deviceLimit":2})"));

    // The address as typed; the session and address kept as the backend's.
    QProcess process;
    // The process is only started here, not run to its end, because its input depends on a code
    // that exists at the backend only once the sign-in is under way. The address is typed with
    // spaces and capitals, while the code is looked up and the success line is printed under the
    // trimmed lower-case form.
    alice.start(process, {QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("sign-in"), QStringLiteral("--email"),
                          QStringLiteral(" Alice@Example.COM ")});
    const auto code = backend.takeCode(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(code);
    // The line break completes the code's line, and closing the channel after it gives end of
    // input, so the command cannot sit waiting for more.
    process.write(code->toLatin1() + '\n');
    process.closeWriteChannel();
    const Result signedIn = Profile::finish(process);
    ASSERT_EQ(signedIn.code, 0) << signedIn.err.toStdString();
    EXPECT_EQ(signedIn.out, "signed-in alice@example.com\n");

    // Signed in, a second sign-in is refused before any code is asked for.
    const Result again = alice.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("sign-in"),
                                    QStringLiteral("--email"), QStringLiteral("other@example.com")});
    // The exit code alone proves little: a command that had asked for a code would also end with
    // 1, having no input here. The message on the next line tells the two apart.
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("Already signed in as alice@example.com")) << again.err.toStdString();

    // A new process: still signed in, the account's servers among the locations.
    const Json after = status(alice, api);
    // The numbers follow from the baseline: with n built-in locations the count is now n + 2, and
    // the devices went from 0 to 1 while the limit stayed at 2.
    EXPECT_EQ(after, parsed(R"({"signedIn":true,"email":"alice@example.com","locations":)"
                            + QByteArray::number(qsizetype(builtIn.size()) + 2) + R"(,"devices":1,"deviceLimit":2})"));
    const Json withAccount = locations(alice, api);
    EXPECT_EQ(withAccount.size(), builtIn.size() + 2);
    const auto listed = names(withAccount);
    // The names are searched for anywhere in the list, since this test makes no claim about where
    // the account's servers stand among the built-in ones.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Tokyo"), listed.end()) << withAccount.dump();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Osaka"), listed.end()) << withAccount.dump();

    // A server the account gained since: every start refreshes the account before it answers.
    backend.setServers(QStringLiteral("alice@example.com"), kAccountLinks + "trojan://account-secret@127.0.0.4:9#Nagoya\n");
    const auto gained = names(locations(alice, api));
    EXPECT_NE(std::find(gained.begin(), gained.end(), "Nagoya"), gained.end());

    // What `locations` prints is what `config` takes: the account's servers in the configuration.
    QProcess config;
    // Run outside the profile on purpose: `config` gets its servers from standard input alone.
    // What it is given is the list captured before the third server was added.
    config.start(qEnvironmentVariable("VELMORA_BIN_DIR") + QStringLiteral("/velmora-cli"),
                 {QStringLiteral("config"), QStringLiteral("--endpoints"), QStringLiteral("-"), QStringLiteral("--net"),
                  QStringLiteral("none")});
    config.write(QByteArray::fromStdString(withAccount.dump()));
    config.closeWriteChannel();
    const Result configured = Profile::finish(config);
    EXPECT_EQ(configured.code, 0) << configured.err.toStdString();
    // The account's links share one password, so finding it proves that an outbound of the account
    // reached the configuration. The same string must be absent from the settings file further
    // down.
    EXPECT_TRUE(configured.out.contains("account-secret")) << configured.out.toStdString();

    // `connect` chooses among the same locations. No sing-box where it looks, the local proxy
    // only: it fails to start the tunnel, and nothing is launched.
    const Result connect = alice.run({QStringLiteral("--api"), api, QStringLiteral("connect"), QStringLiteral("--location"),
                                      QStringLiteral("127.0.0.2"), QStringLiteral("--mode"), QStringLiteral("secure")},
                                     {}, {QStringLiteral("VELMORA_FORCE_PROXY=1"), QStringLiteral("ZENTREL_SINGBOX=/nonexistent/sing-box")});
    // The exit code is left unchecked because the tunnel is bound to fail here. What counts is
    // that the id was found and that the command got as far as connecting.
    EXPECT_FALSE(connect.err.contains("Unknown location")) << connect.err.toStdString();
    EXPECT_TRUE(connect.out.contains("status connecting")) << connect.out.toStdString();

    // The devices as the backend sent them, this computer marked.
    const Result devices = alice.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("devices")});
    ASSERT_EQ(devices.code, 0) << devices.err.toStdString();
    const Json list = parsed(devices.out);
    // This has to be an ASSERT: the lines below index element 0, which is undefined on an empty
    // constant array.
    ASSERT_TRUE(list.is_array() && list.size() == 1) << devices.out.toStdString();
    // The fallback given to value() is the opposite of the expected answer here and on the next
    // line, so a key that is missing fails the check instead of passing it.
    EXPECT_EQ(list[0].value("thisDevice", false), true);
    EXPECT_EQ(list[0].value("locked", true), false);
    for (const char *key : {"id", "device", "platform", "model", "created_at", "last_seen"})
        EXPECT_TRUE(list[0].contains(key)) << key;

    // The code is nowhere: not in any output, not in the settings.
    for (const QByteArray &text : {signedIn.out, signedIn.err, devices.out, devices.err, QByteArray::fromStdString(after.dump())})
        EXPECT_FALSE(text.contains(code->toLatin1()));
    // The file is searched as raw bytes, so a secret would be found under whatever key it was
    // stored. Finding the address first shows that this is the file the sign-in wrote to, which
    // gives the two absences after it their meaning.
    QFile settings(alice.settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    EXPECT_TRUE(stored.contains("alice@example.com"));
    EXPECT_FALSE(stored.contains(code->toLatin1()));
    EXPECT_FALSE(stored.contains("account-secret"));

    // The server gone: signing out still signs out here, and the built-in locations are back.
    backend.stop();
    const Result out = alice.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("sign-out")});
    EXPECT_EQ(out.code, 0) << out.err.toStdString();
    EXPECT_EQ(out.out, "signed-out\n");
    EXPECT_EQ(status(alice, api).value("signedIn", true), false);
    // Compared as a whole array, so a leftover account server, a lost built-in one or a changed
    // order would each fail.
    EXPECT_EQ(locations(alice, api), builtIn);
}

TEST(AccountCli, AtTheDeviceLimitASignInRemovesADeviceAndTheRemovedOneIsSignedOutAtItsRefresh)
{
    // With a limit of one device, the second profile's sign-in is certain to meet the limit.
    DevBackend backend({QStringLiteral("--max-devices"), QStringLiteral("1")});
    ASSERT_FALSE(backend.url().isEmpty());
    const QString api = backend.url();
    const QString email = QStringLiteral("bob@example.com");
    backend.setServers(email, kAccountLinks);
    Profile first;
    Profile second;
    // Taken while signed out. The first computer must return to exactly this list after it loses
    // its session.
    const Json builtIn = locations(first, api);

    ASSERT_EQ(signIn(first, backend, api, email).code, 0);
    const Json firstDevices = parsed(first.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("devices")}).out);
    ASSERT_TRUE(firstDevices.is_array() && firstDevices.size() == 1);
    const QString firstId = QString::fromStdString(firstDevices[0].value("id", ""));
    // Locked, so that the backend cannot sign it out by itself to make room.
    const Result locked = first.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("lock"), firstId});
    ASSERT_EQ(locked.code, 0) << locked.err.toStdString();
    EXPECT_EQ(parsed(first.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("devices")}).out)[0].value("locked", false),
              true);

    // The second computer at the limit: the devices shown, and an end of input where the
    // device to remove should be is a failure, not a wait.
    {
        Json shownFirst;
        // The callback receives the devices offered for removal, and what it returns is the answer
        // given to the command. Empty bytes stand for an input that ends without one.
        Result gaveUp = signIn(second, backend, api, email, [&](const Json &devices) {
            shownFirst = devices;
            return QByteArray();
        });
        EXPECT_EQ(gaveUp.code, 1);
        EXPECT_TRUE(gaveUp.err.contains("Device limit reached")) << gaveUp.err.toStdString();
        // A Json that was never assigned is null and has size 0, so this also proves that the
        // callback was called.
        EXPECT_EQ(shownFirst.size(), 1u);
        EXPECT_EQ(status(second, api).value("signedIn", true), false);
    }
    Json shown;
    // The same sign-in once more, now answered with the first computer's id. The list is kept to
    // check afterwards that this was the device on offer.
    const Result limited = signIn(second, backend, api, email, [&](const Json &devices) {
        shown = devices;
        return firstId.toLatin1();
    });
    ASSERT_EQ(limited.code, 0) << limited.err.toStdString();
    // Only the end is compared, whereas a sign-in below the limit is expected to print this line
    // and nothing else.
    EXPECT_TRUE(limited.out.endsWith("signed-in bob@example.com\n")) << limited.out.toStdString();
    ASSERT_TRUE(shown.is_array() && shown.size() == 1) << shown.dump();
    EXPECT_EQ(shown[0].value("id", ""), firstId.toStdString());
    EXPECT_FALSE(limited.out.contains("limit_token"));

    const Json secondStatus = status(second, api);
    EXPECT_EQ(secondStatus.value("signedIn", false), true);
    // One device of one: the removed computer was replaced, not joined by a second.
    EXPECT_EQ(secondStatus.value("devices", 0), 1);
    EXPECT_EQ(secondStatus.value("deviceLimit", 0), 1);

    // The first computer's session is gone at the backend: its refresh signs it out here.
    const Result refreshed = first.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("refresh")});
    // Finding the session gone is a result, not a failure: the command exits with 0 and reports
    // the signed-out state in its JSON.
    EXPECT_EQ(refreshed.code, 0) << refreshed.err.toStdString();
    EXPECT_EQ(parsed(refreshed.out).value("signedIn", true), false) << refreshed.out.toStdString();
    // The fallback of -1 can never equal a count, so a missing key fails.
    EXPECT_EQ(parsed(refreshed.out).value("locations", -1), qsizetype(builtIn.size()));
    EXPECT_EQ(locations(first, api), builtIn);

    // The backend's refusals, with its message; what it accepts, said.
    struct Case {
        const char *action;
        QString id;
        int code;
        // Looked for on standard error when the expected code is 1 and on standard output when it
        // is 0.
        const char *said;
    };
    const QString secondId = QString::fromStdString(parsed(second.run({QStringLiteral("--api"), api, QStringLiteral("account"),
                                                                        QStringLiteral("devices")})
                                                               .out)[0]
                                                        .value("id", ""));
    // The order matters for the last two rows, which lock and then unlock the same device. The
    // first row is refused because the sign-in above already removed that device.
    for (const Case &c : {Case{"remove", firstId, 1, "No such device"}, Case{"lock", QStringLiteral("no-such-id"), 1, "No such device"},
                          Case{"lock", secondId, 0, "locked "}, Case{"unlock", secondId, 0, "unlocked "}}) {
        const Result r = second.run({QStringLiteral("--api"), api, QStringLiteral("account"), QLatin1String(c.action), c.id});
        EXPECT_EQ(r.code, c.code) << c.action << ' ' << r.err.toStdString();
        EXPECT_TRUE((c.code ? r.err : r.out).contains(c.said)) << c.action << ' ' << r.out.toStdString() << r.err.toStdString();
    }
    // Signed out, the first computer has nothing to act on.
    const Result notSignedIn = first.run({QStringLiteral("--api"), api, QStringLiteral("account"), QStringLiteral("remove"), secondId});
    // The id is that of an existing device, so the refusal comes from this profile having no
    // session and not from the id.
    EXPECT_EQ(notSignedIn.code, 1);
    EXPECT_TRUE(notSignedIn.err.contains("Not signed in"));
}

TEST(AccountCli, AFailedSignInExitsOneWithItsMessageAndKeepsNothing)
{
    DevBackend backend;
    ASSERT_FALSE(backend.url().isEmpty());
    const QString email = QStringLiteral("carol@example.com");
    struct Case {
        const char *name;
        QString api;
        QByteArray input; // standard input, the code in place of the one sent
        const char *message;
    };
    // The rows fail at different stages. The last two also have empty input, so they must fail
    // before a code is read, or they would report the missing code instead.
    const Case cases[] = {
        {"wrong code", backend.url(), "not-the-code\n", "Invalid or expired code"},
        {"no code at all", backend.url(), "", "No code on standard input"},
        {"no account server", QString(), "", "No account server is configured"},
        {"unreachable server", velmora::test::LoopbackHttp::deadUrl(), "", "Server unreachable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new profile for each row, so that nothing an earlier row might have stored can
        // influence the next.
        Profile profile;
        const Result r = profile.run({QStringLiteral("--api"), c.api, QStringLiteral("account"), QStringLiteral("sign-in"), QStringLiteral("--email"), email}, c.input);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Asked with the row's own server setting, even where that is empty or unreachable:
        // status() expects exit code 0 there too.
        EXPECT_EQ(status(profile, c.api).value("signedIn", true), false);
    }
}

TEST(AccountCli, ADeadFirstAddressFallsBackToTheLiveSecond)
{
    DevBackend backend;
    ASSERT_FALSE(backend.url().isEmpty());
    backend.setServers(QStringLiteral("dave@example.com"), kAccountLinks);
    Profile profile;
    // The dead address has to come first. With the live one in front, the sign-in would succeed
    // without falling back at all.
    const QString api = velmora::test::LoopbackHttp::deadUrl() + QLatin1Char(',') + backend.url();
    const Result r = signIn(profile, backend, api, QStringLiteral("dave@example.com"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "signed-in dave@example.com\n");
    // A separate run with the same pair of addresses, so the fallback has to work again for a
    // session that is already stored.
    const Json after = status(profile, api);
    EXPECT_EQ(after.value("signedIn", false), true);
    EXPECT_EQ(after.value("devices", 0), 1);
}

} // namespace
