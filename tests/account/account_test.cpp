/*
 * Drives an Account directly, with an in-memory secure store and a clock that stands still, and
 * reads the results back from its getters. The first tests treat the device texts and icons as
 * plain functions of a JSON value. The later ones bring an account into a state, by a device-limit
 * refusal, a device list or a sign-in, and check both that state and the card texts derived from
 * it. Where a backend matters, a loopback HTTP server answers from a lambda and keeps the
 * requests, so a test can also check what was asked.
 */
#include "account/account.h"
#include "account/apiclient.h"

#include "loopbackhttp.h"
#include "memorysecurestore.h"
#include "runtask.h"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::LoopbackHttp;
using velmora::test::MemorySecureStore;
using velmora::test::runTask;

namespace {

// Every Account here takes this as the current time, so ages such as "20 h ago" come out the same
// whenever the tests run.
const QDateTime kNow = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

// An ISO timestamp with milliseconds, as JSON text, counted back from kNow. A negative count lies
// ahead of it: at(-3600) is 13:00 on the same day.
Json at(qint64 secondsAgo) { return kNow.addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString(); }

// Each account gets a store of its own, so no session carries over between tests or cases. An
// empty address makes an account without a backend.
Account accountOn(const QString &api) { return Account(api, std::make_shared<MemorySecureStore>(), [] { return kNow; }); }

// The body is given as text so that a case can leave members out or give them the wrong type.
ApiError limitError(const char *body) { return ApiError(403, QStringLiteral("Device limit reached"), QStringLiteral("device_limit"), Json::parse(body)); }

} // namespace

TEST(DeviceTexts, RelativeTimes)
{
    // The times sit on both sides of the unit changes: 59 s still reads "just now" and 60 s "1 min
    // ago", 59 min stays in minutes and 3600 s is "1 h ago". Null, text that is no date and a
    // number all give the dash.
    const struct {
        Json time;
        const char *text;
    } cases[] = {
        {at(0), "just now"},         {at(59), "just now"},    {at(-3600), "just now"}, // the future too
        {at(60), "1 min ago"},       {at(59 * 60), "59 min ago"}, {at(3600), "1 h ago"},
        {at(23 * 3600), "23 h ago"}, {at(25 * 3600), "1 d ago"},  {at(9 * 86400 + 5), "9 d ago"},
        {Json(), "—"},               {Json("yesterday"), "—"},    {Json(42), "—"},
    };
    // The dash is outside ASCII, so the expected text has to be read as UTF-8.
    for (const auto &c : cases)
        EXPECT_EQ(deviceRelativeTimeText(c.time, kNow), QString::fromUtf8(c.text)) << c.time.dump();
}

TEST(DeviceTexts, DatesAndIcons)
{
    // Built as local time and handed over in UTC, so the expected 05:06 does not depend on the
    // time zone of the machine: deviceDateText has to convert back.
    const QDateTime local = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toLocalTime();
    EXPECT_EQ(deviceDateText(local.toUTC().toString(Qt::ISODateWithMs).toStdString()), QStringLiteral("2026-03-04 05:06"));
    EXPECT_EQ(deviceDateText(Json()), QStringLiteral("—"));
    EXPECT_EQ(deviceDateText(Json("not a date")), QStringLiteral("—"));
    for (const char *known : {"android", "ios", "macos", "windows", "linux", "openwrt"})
        EXPECT_EQ(devicePlatformIcon(Json(known)), QString::fromLatin1(known));
    // Case does not matter for a known platform; an unknown name or null falls back to the general
    // icon.
    EXPECT_EQ(devicePlatformIcon(Json("Linux")), QStringLiteral("linux"));
    EXPECT_EQ(devicePlatformIcon(Json("tv")), QStringLiteral("devices"));
    EXPECT_EQ(devicePlatformIcon(Json()), QStringLiteral("devices"));
}

// The refusal's body fills the device-limit state; whatever of it is missing or of another
// type takes its default, and the limit token becomes the client's token (or none).
TEST(DeviceLimit, TheRefusalFillsTheState)
{
    // The limit defaults to 2, and 3.9 is cut to 3. Usage is devices divided by limit, held at
    // 1.0: 3 of 2 gives 1.0, 1 of 2 gives 0.5. A limit of zero gives usage 0.0 instead of a
    // division by zero, while the chip still says "Full".
    const struct {
        const char *name;
        const char *body;
        bool signedIn;
        std::size_t devices;
        qint64 limit;
        const char *banner;
        const char *chip;
        double usage;
    } cases[] = {
        {"three devices, limit two",
         R"({"limit_token":"lt","max":2,"devices":[{"id":"a"},{"id":"b"},{"id":"c"}]})", true, 3, 2,
         "Device limit reached (3/2). Remove a device to continue.", "Full", 1.0},
        {"no token, no max", R"({"devices":[{"id":"a"}]})", false, 1, 2, "Device limit reached (1/2). Remove a device to continue.",
         "1 available", 0.5},
        {"wrong types", R"({"limit_token":7,"max":"three","devices":{"id":"a"}})", false, 0, 2,
         "Device limit reached (0/2). Remove a device to continue.", "2 available", 0.0},
        {"entries that are no objects are left out, max truncated", R"({"limit_token":"lt","max":3.9,"devices":[1,"x",{"id":"a"},null]})",
         true, 1, 3, "Device limit reached (1/3). Remove a device to continue.", "2 available", 1.0 / 3},
        {"a limit of zero", R"({"limit_token":"lt","max":0,"devices":[{"id":"a"}]})", true, 1, 0,
         "Device limit reached (1/0). Remove a device to continue.", "Full", 0.0},
    };
    LoopbackHttp server;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Account account = accountOn(server.url());
        account.enterDeviceLimit(limitError(c.body));
        EXPECT_TRUE(account.deviceLimitPending());
        // A limit token counts as signed in although it is no session, so code that needs a
        // session has to look at deviceLimitPending() too.
        EXPECT_EQ(account.isSignedIn(), c.signedIn);
        EXPECT_EQ(account.api()->token().has_value(), c.signedIn);
        EXPECT_EQ(account.devices().size(), c.devices);
        EXPECT_EQ(account.deviceLimit(), c.limit);
        // None of the bodies names a current device: the computer that was refused is not one of
        // those listed.
        EXPECT_FALSE(account.thisDeviceId().has_value());
        EXPECT_EQ(account.limitBanner(), QString::fromUtf8(c.banner));
        EXPECT_EQ(account.availabilityChip(), QString::fromUtf8(c.chip));
        EXPECT_EQ(account.isFull(), QString::fromUtf8(c.chip) == QStringLiteral("Full"));
        EXPECT_DOUBLE_EQ(account.usage(), c.usage);

        // Cancelling also drops the limit token from the client, so isSignedIn() turns false
        // without any request being awaited.
        account.cancelDeviceLimit();
        EXPECT_FALSE(account.deviceLimitPending());
        EXPECT_FALSE(account.isSignedIn());
        EXPECT_FALSE(account.limitToken().has_value());
    }
}

// Without a backend the device screen shows two sample devices, and changes stay local.
TEST(Devices, SampleDevicesWithoutABackend)
{
    Account account = accountOn(QString());
    runTask(account.loadDevices());
    const QVariantList cards = account.deviceCards();
    ASSERT_EQ(cards.size(), 2);
    const QVariantMap self = cards[0].toMap(), tablet = cards[1].toMap();
    EXPECT_EQ(self.value("name"), QStringLiteral("This computer"));
    EXPECT_TRUE(self.value("isThis").toBool());
    EXPECT_FALSE(self.value("locked").toBool());
    EXPECT_EQ(self.value("lastSeen"), QStringLiteral("Last seen just now"));
    // Only the start is compared, because the date that follows is shown in local time and changes
    // with the zone.
    EXPECT_TRUE(self.value("details").toString().startsWith(QStringLiteral("Pixel 8 · Signed in ")));
    EXPECT_EQ(tablet.value("name"), QStringLiteral("iPad"));
    EXPECT_EQ(tablet.value("icon"), QStringLiteral("ios"));
    EXPECT_FALSE(tablet.value("isThis").toBool());
    EXPECT_TRUE(tablet.value("locked").toBool());
    EXPECT_EQ(tablet.value("lastSeen"), QStringLiteral("Last seen 20 h ago"));
    // Two samples fill the limit of two; once the iPad is deleted below, one place is free.
    EXPECT_EQ(account.availabilityChip(), QStringLiteral("Full"));

    runTask(account.setDeviceLocked(QStringLiteral("ipad"), false));
    EXPECT_FALSE(account.deviceCards()[1].toMap().value("locked").toBool());
    runTask(account.deleteDevice(QStringLiteral("ipad")));
    EXPECT_EQ(account.deviceCards().size(), 1);
    EXPECT_EQ(account.availabilityChip(), QStringLiteral("1 available"));
    // Loading again keeps the local list: samples fill only an empty one.
    runTask(account.loadDevices());
    EXPECT_EQ(account.deviceCards().size(), 1);
}

TEST(Devices, CardsFromWhatTheBackendSent)
{
    // One device with gaps, one complete and one entry that is no object, which gets no card. A
    // "locked" that is not a boolean counts as false, and an empty model leaves its part of the
    // details out.
    LoopbackHttp server([](const auto &) {
        return LoopbackHttp::Reply{.body = QByteArray::fromStdString(Json{
            {"devices", Json::array({Json{{"id", "x"}, {"device", ""}, {"platform", "openwrt"}, {"model", ""}, {"locked", "yes"}},
                                     Json{{"id", "me"}, {"device", "linux box"}, {"platform", "linux"}, {"model", "ThinkPad"},
                                          {"created_at", at(3600)}, {"last_seen", at(25 * 3600)}},
                                     "not a device"})},
            {"current", "me"}, {"max", 5}}.dump())};
    });
    Account account = accountOn(server.url());
    // The handler does not look at the token, but without one loadDevices() would ask nothing.
    account.api()->setToken(QStringLiteral("t"));
    runTask(account.loadDevices());
    const QVariantList cards = account.deviceCards();
    ASSERT_EQ(cards.size(), 2);
    const QVariantMap unnamed = cards[0].toMap(), me = cards[1].toMap();
    EXPECT_EQ(unnamed.value("name"), QStringLiteral("Unknown device"));
    // The removal name stays as the backend sent it, even when empty; only the displayed name gets
    // the substitute.
    EXPECT_EQ(unnamed.value("removalName"), QStringLiteral(""));
    EXPECT_EQ(unnamed.value("icon"), QStringLiteral("openwrt"));
    EXPECT_FALSE(unnamed.value("locked").toBool());
    EXPECT_EQ(unnamed.value("details"), QStringLiteral("Signed in —"));
    EXPECT_EQ(unnamed.value("lastSeen"), QStringLiteral("Last seen —"));
    EXPECT_TRUE(me.value("isThis").toBool());
    EXPECT_TRUE(me.value("details").toString().startsWith(QStringLiteral("ThinkPad · Signed in 20")));
    EXPECT_EQ(me.value("lastSeen"), QStringLiteral("Last seen 1 d ago"));
    EXPECT_EQ(account.deviceLimit(), 5);
    // Five places less the two real devices: the entry that is no object takes up no place.
    EXPECT_EQ(account.availabilityChip(), QStringLiteral("3 available"));
}

TEST(Devices, AFailedLoadKeepsTheListAndARefusedChangeChangesNothing)
{
    // Captured by reference and read at each request, so the same server can turn from answering
    // to refusing halfway through the test.
    bool refuse = false;
    LoopbackHttp server([&](const LoopbackHttp::Request &request) {
        if (refuse)
            return LoopbackHttp::Reply{.status = 403, .body = R"({"error":"Not yours","code":"forbidden"})"};
        if (request.method == "GET")
            return LoopbackHttp::Reply{.body = R"({"devices":[{"id":"a","locked":false},{"id":"b"}],"current":"a","max":2})"};
        return LoopbackHttp::Reply{};
    });
    Account account = accountOn(server.url());
    account.api()->setToken(QStringLiteral("t"));
    runTask(account.loadDevices());
    ASSERT_EQ(account.devices().size(), 2u);
    refuse = true;
    // A failed load does not throw, unlike the two changes below, whose ApiError reaches the
    // caller.
    runTask(account.loadDevices());
    EXPECT_EQ(account.devices().size(), 2u);
    EXPECT_THROW(runTask(account.setDeviceLocked(QStringLiteral("a"), true)), ApiError);
    // The local list may change only after the backend has agreed; otherwise the screen would show
    // a lock that does not exist.
    EXPECT_EQ(account.devices()[0]["locked"], false);
    EXPECT_THROW(runTask(account.deleteDevice(QStringLiteral("b"))), ApiError);
    EXPECT_EQ(account.devices().size(), 2u);

    // Signed out and not at the limit, nothing is asked at all.
    account.api()->setToken(std::nullopt);
    const auto asked = server.requests().size();
    runTask(account.loadDevices());
    EXPECT_EQ(server.requests().size(), asked);
}

TEST(SignIn, TheAddressIsTrimmedAndLowerCasedAndTheCodeTrimmed)
{
    LoopbackHttp server([](const LoopbackHttp::Request &request) {
        return LoopbackHttp::Reply{.body = request.path.endsWith("/verify") ? R"({"token":"t"})" : "{}"};
    });
    Account account = accountOn(server.url());
    runTask(account.requestCode(QStringLiteral("  Someone@Example.ORG \t")));
    EXPECT_EQ(account.email(), QStringLiteral("someone@example.org"));
    EXPECT_EQ(Json::parse(server.requests().last().body.toStdString())["email"], "someone@example.org");
    // verifyCode() takes no address: it sends the one kept by requestCode(), which therefore has
    // to come first.
    runTask(account.verifyCode(QStringLiteral(" 123456\n")));
    const Json verify = Json::parse(server.requests().last().body.toStdString());
    EXPECT_EQ(verify["code"], "123456");
    EXPECT_EQ(verify["email"], "someone@example.org");
    EXPECT_EQ(verify["device"], Account::deviceName().toStdString());
    EXPECT_TRUE(account.isSignedIn());
}
