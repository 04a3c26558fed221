/*
 * Drives the account and device screens in a real window with clicks and keys, then checks the
 * screen, the account's state and the requests sent. AccountTest works without a backend, or puts
 * the account into the device limit state directly through enterDeviceLimit(). SignInTest adds a
 * FakeBackend, a small HTTP server whose answers a test can replace or hold back to look at the
 * screen while a request is under way. Stored tokens, held paths and the backend's address have to
 * be set before start(), since the app may use them as soon as it runs. The secure store outlasts
 * a single test, so the session is wiped before and after each one.
 */
#include "viewfixture.h"

#include "account/account.h"
#include "account/apiclient.h"

#include <QColor>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>

using namespace velmora;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// Expected colours, written out so that a changed theme shows up here: kAccent for free places,
// kFailure for a full account and for error texts.
const QColor kAccent(0xFF, 0xD4, 0x00);
const QColor kFailure(0xFF, 0x52, 0x52);

// An account backend on loopback that answers every request from `answer` (200 and an
// empty object unless told otherwise), and keeps the answers to the paths in `held`
// until release().
class FakeBackend : public QObject {
public:
    // One parsed request. The body is an object even if none was sent, so a test's answer can call
    // value() on it without an exception. The socket is a QPointer because a request may wait in
    // the held list, and the pointer turns null if the socket is deleted meanwhile.
    struct Request {
        QString method;
        QString path;
        Json body;
        QPointer<QTcpSocket> socket;
    };
    struct Answer {
        int status = 200;
        Json body = Json::object();
    };
    // Called when the reply is written, not when the request comes in: a held request gets
    // whatever this function says at the time of release().
    std::function<Answer(const Request &)> answer = [](const Request &) { return Answer{}; };
    // Compared with the whole path, whatever the method. "/v1/devices" therefore holds the GET of
    // the list but not the DELETE of "/v1/devices/me".
    QSet<QString> held;
    // Complete requests in order of arrival, held ones included, so a test can wait for a request
    // here before it has been answered.
    QList<Request> received;

    FakeBackend()
    {
        // Without a port the system picks a free one, so test runs side by side don't collide.
        // url() has to ask the server for the number.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // A socket from nextPendingConnection() is a child of the server. Moved to the
                // backend, it is deleted by the backend's QObject destructor instead.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    int count(const QString &method, const QString &path) const
    {
        return int(std::count_if(received.begin(), received.end(),
                                 [&](const Request &r) { return r.method == method && r.path == path; }));
    }
    // Answers what is waiting now. The list is emptied first, so a second call doesn't answer the
    // same requests again. `held` stays as it is: a later request to such a path waits again until
    // the test clears the set.
    void release()
    {
        const QList<Request> answering = std::exchange(waiting, {});
        for (const Request &request : answering)
            reply(request);
    }
    // Nothing listens at the address any more: every request fails at once.
    void stop() { server.close(); }

private:
    // Runs for each piece of data that arrives. TCP may split a request anywhere, so the pieces
    // are gathered per socket, and nothing is recorded until the headers and the full body are
    // there.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // Stays 0 for a request without the header, such as a plain GET. Header names ignore case,
        // hence toLower(); 15 is the length of "content-length:", and trimmed() drops the space
        // and the "\r" that splitting at "\n" leaves.
        qsizetype length = 0;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank line "\r\n\r\n". With headers of 100 bytes and a length of 20, the
        // request is complete at 124 bytes.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // The last argument turns off exceptions: an empty or broken body gives a discarded value,
        // which is no object and so becomes {} below.
        Json body = Json::parse(buffer.mid(headerEnd + 4, length).toStdString(), nullptr, false);
        if (!body.is_object())
            body = Json::object();
        Request request{QString::fromUtf8(requestLine.value(0)), QString::fromUtf8(requestLine.value(1)), std::move(body), socket};
        // `buffer` refers to this entry and dangles from here on, so everything needed from it has
        // to be copied into the request before.
        buffers.remove(socket);
        // Recorded before the check for held paths, because tests wait for the request to show up
        // here while its answer is still kept back.
        received.append(request);
        if (held.contains(request.path))
            waiting.append(request);
        else
            reply(request);
    }
    // Writes one complete response and closes the connection. There is one request per connection,
    // so read() needn't look for a second one behind the first.
    void reply(const Request &request)
    {
        if (!request.socket)
            return;
        const Answer a = answer(request);
        const QByteArray body = QByteArray::fromStdString(a.body.dump());
        // The length is counted in bytes of the dumped UTF-8, not in characters; a wrong number
        // would make the client cut the body or wait for more.
        request.socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Qt sends what is still in the write buffer before it closes, so the response isn't cut
        // off.
        request.socket->disconnectFromHost();
    }

    QTcpServer server;
    // What has arrived of each unfinished request; read() removes the entry once the request is
    // complete.
    QHash<QTcpSocket *, QByteArray> buffers;
    QList<Request> waiting;
};

// One device as the backend lists it: unlocked, with an empty model, so tests vary just the id,
// name, platform and the time it was last seen.
Json device(const char *id, const char *name, const char *platform, const char *lastSeen = "2026-12-01T08:00:00Z")
{
    return Json{{"id", id},        {"device", name},  {"platform", platform}, {"model", ""},
                {"locked", false}, {"created_at", "2026-11-02T08:00:00Z"}, {"last_seen", lastSeen}};
}

// The backend's refusal of one device too many. Message and code stand both in the error and in
// its body, so a test can hand the error to enterDeviceLimit() or send body() as a 409 answer. The
// message says 2 whatever `max` is; the banner's numbers come from the list and `max`.
ApiError limitRefusal(Json devices, int max)
{
    Json body{{"error", "This account is already used on 2 devices"},
              {"code", "device_limit"},
              {"limit_token", "limit-1"},
              {"devices", std::move(devices)},
              {"max", max}};
    return ApiError(409, QStringLiteral("This account is already used on 2 devices"), QStringLiteral("device_limit"), body);
}

// Opens the screens and reads items by name. The stored session is removed on both sides of a
// test: before, because an earlier run may have broken off with a token in the store, and after,
// so that nothing is left for the next.
class AccountTest : public velmora::test::ViewFixture {
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        forgetSession();
    }
    // A session kept in the keyring would start every later test signed in.
    void TearDown() override
    {
        // The view goes before the controller it shows, and both go before the store is cleared,
        // so that no live controller can write a token after the removal.
        view.reset();
        controller.reset();
        forgetSession();
    }
    static void forgetSession()
    {
        auto store = platform::createSecureStore();
        runTask(store->remove(QStringLiteral("token")));
        runTask(store->remove(QStringLiteral("apiConfig")));
    }
    // A failed ASSERT in a helper leaves just the helper, not the test that called it, so the
    // test's later checks may fail as well.
    void openAccount(const char *opener)
    {
        click(opener);
        ASSERT_TRUE(waitUntil([&] { return onScreen("accountScreen"); }));
    }
    // As the settings screen will open it.
    void openDevices()
    {
        // Owned by the view, so it lives as long as the screen made from it can be open.
        auto *component =
            new QQmlComponent(view->engine(), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/screens/account/DeviceManagementScreen.qml")),
                              view.get());
        ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
        QVariant opened;
        // A function written in QML takes and returns QVariant when called from C++, so even the
        // component and the empty map of properties are wrapped.
        QMetaObject::invokeMethod(view->rootObject(), "openScreen", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, QVariant::fromValue(component)), Q_ARG(QVariant, QVariantMap()));
        ASSERT_TRUE(waitUntil([&] { return onScreen("devicesScreen"); }));
    }
    // A missing item gives "<name missing>" instead of an empty string, so a failed comparison
    // tells an absent item from one with an empty text.
    QString property(const char *name, const char *property) const
    {
        QQuickItem *i = item(name);
        return i ? i->property(property).toString() : QStringLiteral("<%1 missing>").arg(QString::fromUtf8(name));
    }
    QString title(const char *screen) const { return property(screen, "title"); }
    // Returns an empty string for a missing item too, so it is good for comparing with a label
    // that isn't empty.
    QString label(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("label").toString() : QString();
    }
    // A missing item gives an invalid colour, which equals neither of the two expected ones.
    QColor colour(const char *name, const char *property = "color") const
    {
        QQuickItem *i = item(name);
        return i ? i->property(property).value<QColor>() : QColor();
    }
    // A popup is no item: the root view is its parent.
    QObject *dialog() const { return view->rootObject()->findChild<QObject *>(QStringLiteral("removeDeviceDialog")); }
    // The dialog is a popup: its content is on screen while it is open.
    bool dialogOpen() const { return onScreen("removeDeviceText"); }
};

} // namespace

// Starts the app anew for each opener and looks at three states: the mode it opens in, the other
// mode, and the first again, which shows that the link works both ways.
TEST_F(AccountTest, EachOpenerGivesItsModeAndTheLinkFlipsEveryText)
{
    struct Texts {
        const char *title;
        const char *intro;
        const char *link;
        const char *button;
    };
    const Texts create{"Create account",
                       "Enter your email to create an account. We’ll send you a 6-digit verification code. No password needed.",
                       "Already have an account? Sign in", "Create account — send code"};
    const Texts signIn{"Sign in", "Welcome back. Enter your email and we’ll send you a 6-digit sign-in code. No password needed.",
                       "New to Velmora? Create an account", "Sign in — send code"};
    const struct {
        const char *opener;
        Texts first;
        Texts flipped;
    } cases[] = {
        {"createAccount", create, signIn},
        {"signInLink", signIn, create},
        {"accountButton", signIn, create},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opener);
        start(R"({"onboarded":true})");
        openAccount(c.opener);
        for (const Texts &t : {c.first, c.flipped, c.first}) {
            EXPECT_EQ(title("accountScreen"), QString::fromUtf8(t.title));
            EXPECT_EQ(text("accountIntro"), QString::fromUtf8(t.intro));
            EXPECT_EQ(label("flipMode"), QString::fromUtf8(t.link));
            EXPECT_EQ(label("accountPrimary"), QString::fromUtf8(t.button));
            EXPECT_EQ(item("accountPrimary")->property("iconName").toString(), QStringLiteral("mail"));
            // Clicked after the checks, so each round sees the state left by the round before. The
            // third click flips once more, and the two checks after the loop hold in either mode.
            click("flipMode");
        }
        // The code field belongs to the second step and the devices row to a signed-in account;
        // flipping the mode must bring up neither.
        EXPECT_FALSE(onScreen("codeField"));
        EXPECT_FALSE(onScreen("devicesRow"));
    }
}

// The steps build on each other: the list shrinks from two devices to one to none, and the chip
// goes from "Full" to "1 available" before the note on an empty list appears. Moving a step
// changes what the later ones find.
TEST_F(AccountTest, WithoutABackendTheSampleDevicesArePreviewedAndChangeOnlyHere)
{
    start(R"({"onboarded":true})");
    openDevices();
    EXPECT_EQ(title("devicesScreen"), QStringLiteral("Device Management"));
    EXPECT_TRUE(onScreen("previewNote"));
    EXPECT_EQ(text("previewNote"), QStringLiteral("Preview data — the account server isn't connected in this build."));
    EXPECT_FALSE(onScreen("limitBanner"));
    EXPECT_FALSE(onScreen("cancelSignIn"));
    EXPECT_FALSE(onScreen("noDevices"));
    EXPECT_EQ(text("deviceCount"), QStringLiteral("2"));
    EXPECT_EQ(text("deviceLimitText"), QStringLiteral(" / 2 devices"));
    EXPECT_EQ(text("availabilityChip"), QStringLiteral("Full"));

    ASSERT_TRUE(onScreen("device:this"));
    ASSERT_TRUE(onScreen("device:ipad"));
    EXPECT_EQ(text("deviceName:this"), QStringLiteral("This computer"));
    EXPECT_TRUE(onScreen("thisChip:this"));
    EXPECT_FALSE(onScreen("thisChip:ipad"));
    // Compared with each other rather than with fixed widths: this computer must stand out by a
    // thicker border, however thick that is.
    EXPECT_GT(item("device:this")->property("borderWidth").toReal(), item("device:ipad")->property("borderWidth").toReal());
    EXPECT_FALSE(onScreen("lockedChip:this"));
    EXPECT_TRUE(onScreen("lockedChip:ipad"));
    EXPECT_TRUE(onScreen("lockedNote:ipad"));
    EXPECT_EQ(text("lockedNote:ipad"), QStringLiteral("Locked — won't be replaced when signing in on a new device"));
    // Takes the part before the first " · ", so whatever follows the model can change without
    // breaking the test.
    EXPECT_EQ(text("deviceDetails:ipad").section(QStringLiteral(" · "), 0, 0), QStringLiteral("iPad Air"));
    EXPECT_EQ(text("deviceLastSeen:ipad"), QStringLiteral("Last seen 20 h ago"));
    EXPECT_EQ(item("deviceIcon:ipad")->property("name").toString(), QStringLiteral("ios"));
    EXPECT_EQ(label("lock:this"), QStringLiteral("Lock"));
    EXPECT_EQ(label("lock:ipad"), QStringLiteral("Unlock"));

    // Locking and unlocking change the local list.
    click("lock:this");
    ASSERT_TRUE(waitUntil([&] { return onScreen("lockedChip:this"); }));
    EXPECT_EQ(label("lock:this"), QStringLiteral("Unlock"));
    click("lock:ipad");
    ASSERT_TRUE(waitUntil([&] { return !onScreen("lockedChip:ipad"); }));
    EXPECT_FALSE(onScreen("lockedNote:ipad"));

    // Another device: its name in the title; only "Remove" removes it.
    click("remove:ipad");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    // Stops the test here if the popup isn't found, because the next line would dereference null.
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove iPad?"));
    EXPECT_EQ(text("removeDeviceText"), QStringLiteral("It will be signed out and its VPN connection stops within about a minute."));
    EXPECT_EQ(label("removeConfirm"), QStringLiteral("Remove"));
    click("removeCancel");
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(onScreen("device:ipad"));
    click("remove:ipad");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(onScreen("device:ipad")) << "Escape cancels";
    click("remove:ipad");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    click("removeConfirm");
    // Asks for the item itself, not whether it is visible: the row has to be gone, not just hidden
    // or scrolled away.
    ASSERT_TRUE(waitUntil([&] { return !item("device:ipad"); }));
    EXPECT_TRUE(onScreen("devicesScreen")) << "removing another device keeps the screen";
    EXPECT_EQ(text("availabilityChip"), QStringLiteral("1 available"));

    // This computer: its own texts; without a backend the screen stays.
    click("remove:this");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove this device?"));
    EXPECT_EQ(text("removeDeviceText"), QStringLiteral("You'll be signed out and disconnected on this computer."));
    click("removeConfirm");
    ASSERT_TRUE(waitUntil([&] { return !item("device:this"); }));
    EXPECT_TRUE(onScreen("devicesScreen"));
    EXPECT_TRUE(onScreen("noDevices"));
    EXPECT_EQ(text("noDevices"), QStringLiteral("No devices signed in"));
}

// The chip shows limit minus devices, or "Full" when nothing is left: 5 - 2 gives "3 available", 2
// - 3 gives "Full". The bar is devices divided by limit, at most 1: 2/5 gives 0.4, 3/2 gives 1.0.
// A limit of 0 must give an empty bar instead of a division by zero, and still reads "Full".
TEST_F(AccountTest, TheCountChipAndBarFollowTheDevicesAndTheLimit)
{
    const struct {
        int devices;
        int limit;
        bool pending;
        const char *banner;
        const char *chip;
        QColor chipInk;
        double bar;
    } cases[] = {
        {3, 2, true, "Device limit reached (3/2). Remove a device to continue.", "Full", kFailure, 1.0},
        {2, 2, true, "Device limit reached (2/2). Remove a device to continue.", "Full", kFailure, 1.0},
        {1, 2, false, nullptr, "1 available", kAccent, 0.5},
        {2, 5, false, nullptr, "3 available", kAccent, 0.4},
        {1, 0, false, nullptr, "Full", kFailure, 0.0},
    };
    const char *platforms[] = {"android", "macos", "windows"};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << "/" << c.limit);
        start(R"({"onboarded":true})");
        Json devices = Json::array();
        for (int i = 0; i < c.devices; ++i)
            devices.push_back(device(("d" + std::to_string(i)).c_str(), "Laptop", platforms[i]));
        // Puts a list and a limit into the account without any backend, as if a sign-in had just
        // been refused.
        controller->account()->enterDeviceLimit(limitRefusal(devices, c.limit));
        // Ends the waiting sign-in but leaves the devices and the limit in place, which is how the
        // rows without a banner get their numbers.
        if (!c.pending)
            controller->account()->cancelDeviceLimit();
        openDevices();

        EXPECT_EQ(onScreen("limitBanner"), c.pending);
        // Rows without a waiting sign-in have a null banner, so its text may be read in this
        // branch alone.
        if (c.pending) {
            EXPECT_EQ(text("limitBannerText"), QString::fromUtf8(c.banner));
        }
        EXPECT_EQ(text("deviceCount"), QString::number(c.devices));
        EXPECT_EQ(text("deviceLimitText"), QStringLiteral(" / %1 devices").arg(c.limit));
        EXPECT_EQ(text("availabilityChip"), QString::fromUtf8(c.chip));
        EXPECT_EQ(colour("availabilityChip", "ink"), c.chipInk);
        EXPECT_DOUBLE_EQ(item("usageBar")->property("fraction").toDouble(), c.bar);
        EXPECT_DOUBLE_EQ(item("usageFill")->width(), item("usageBar")->width() * c.bar);
        EXPECT_FALSE(onScreen("noDevices"));
        EXPECT_EQ(onScreen("cancelSignIn"), c.pending);
        EXPECT_FALSE(onScreen(QStringLiteral("thisChip:d0"))) << "a refused sign-in has no device of its own yet";
    }

    // Cancelling the sign-in ends the limit state and closes the screen.
    controller->account()->enterDeviceLimit(limitRefusal(Json::array({device("a", "A", "linux"), device("b", "B", "ios")}), 1));
    // The device screen is still open from the last row, which had no sign-in waiting. It has to
    // pick up the new state by itself, without being opened again.
    ASSERT_TRUE(waitUntil([&] { return onScreen("cancelSignIn"); }));
    click("cancelSignIn");
    ASSERT_TRUE(waitUntil([&] { return !item("devicesScreen"); }));
    EXPECT_FALSE(controller->account()->deviceLimitPending());
    EXPECT_TRUE(onScreen("home"));
}

// "iOS" and "Windows" are spelt with capitals to show that case doesn't matter; "haiku" has no
// icon of its own and must fall back to "devices".
TEST_F(AccountTest, EveryPlatformHasItsOwnIcon)
{
    const char *platforms[] = {"android", "iOS", "macos", "Windows", "linux", "openwrt", "haiku"};
    const char *icons[] = {"android", "ios", "macos", "windows", "linux", "openwrt", "devices"};
    start(R"({"onboarded":true})");
    Json devices = Json::array();
    for (int i = 0; i < 7; ++i)
        devices.push_back(device(("d" + std::to_string(i)).c_str(), platforms[i], platforms[i]));
    controller->account()->enterDeviceLimit(limitRefusal(devices, 2));
    openDevices();

    // Icons.js can't be read from C++ directly, so a tiny component imports it and hands out its
    // `paths` as a property.
    QQmlComponent icons_js(view->engine());
    icons_js.setData("import QtQml\nimport \"qrc:/qt/qml/Velmora/components/Icons.js\" as Icons\n"
                     "QtObject { property var paths: Icons.paths }",
                     QUrl(QStringLiteral("qrc:/icons-test.qml")));
    std::unique_ptr<QObject> holder(icons_js.create());
    ASSERT_TRUE(holder) << icons_js.errorString().toStdString();
    const QVariantMap paths = holder->property("paths").toMap();
    // Equal drawings fall together in a set. If two platforms shared a path, it would end up with
    // 6 entries instead of 7, even though the icon names differ.
    QSet<QString> drawings;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(platforms[i]);
        const QString name = item(QStringLiteral("deviceIcon:d%1").arg(i))->property("name").toString();
        EXPECT_EQ(name, QString::fromUtf8(icons[i]));
        EXPECT_FALSE(paths.value(name).toString().isEmpty()) << "no drawing for " << name.toStdString();
        drawings.insert(paths.value(name).toString());
    }
    EXPECT_EQ(drawings.size(), 7) << "each platform looks different";
    // Further icons that must have a drawing, whatever platforms are listed.
    for (const char *name : {"mail", "login", "logout", "lock", "lockOpen", "bin"})
        EXPECT_FALSE(paths.value(QString::fromUtf8(name)).toString().isEmpty()) << name;
}

// Sign-in against a backend on loopback.
class SignInTest : public AccountTest {
protected:
    // Goes before the members of the base fixtures, but TearDown() has dropped the view and the
    // controller by then, so it outlives its clients.
    FakeBackend backend;

    // The backend has been listening since it was constructed, so its port is known when
    // `configure` asks for the address. The default answers accept any code, list two devices with
    // a maximum of two and "me" as the current one, and give 200 with {} to the rest, such as a
    // code request, a logout or a DELETE.
    void SetUp() override
    {
        AccountTest::SetUp();
        configure = [this](AppEnvironment &env) { env.apiBaseUrls = backend.url(); };
        backend.answer = [this](const FakeBackend::Request &r) -> FakeBackend::Answer {
            if (r.path == QStringLiteral("/v1/auth/verify") || r.path == QStringLiteral("/v1/auth/resume"))
                return {200, Json{{"token", "session-1"}}};
            if (r.path == QStringLiteral("/v1/devices") && r.method == QStringLiteral("GET"))
                return {200, Json{{"devices", Json::array({device("me", "Desk", "linux"), device("p", "Phone", "android")})},
                                  {"current", "me"},
                                  {"max", 2}}};
            if (r.path == QStringLiteral("/v1/me/config"))
                return {200, Json{{"servers", Json::array()}}};
            return {};
        };
    }
    // Sets the text as a property instead of typing it, then presses the button. The account
    // screen has to be open in its first step, or item() has no field to return.
    void requestCode(const QString &email)
    {
        item("emailField")->setProperty("text", email);
        click("accountPrimary");
    }
    // Reads the account screen's own flag, which stays available while the device screen lies on
    // top of it.
    bool busy() const { return item("accountScreen")->property("busy").toBool(); }
};

// The held answer keeps the first request under way for as long as the test needs. Meanwhile a
// click and the Return key both try to start another.
TEST_F(SignInTest, APressWhileBusyStartsNothing)
{
    backend.held = {QStringLiteral("/v1/auth/code")};
    start(R"({"onboarded":true})");
    openAccount("createAccount");
    requestCode(QStringLiteral("ana@example.com"));
    ASSERT_TRUE(waitUntil([&] { return backend.received.size() == 1; }));
    EXPECT_TRUE(busy());
    EXPECT_TRUE(onScreen("accountSpinner"));
    EXPECT_FALSE(item("accountPrimary")->isEnabled());
    // A second request would take the address at once, before anything reaches the backend.
    item("emailField")->setProperty("text", QStringLiteral("second@example.com"));
    click("accountPrimary");
    item("emailField")->forceActiveFocus(); // Enter in a field presses the button too
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(controller->account()->email(), QStringLiteral("ana@example.com"));
    backend.release();
    ASSERT_TRUE(waitUntil([&] { return onScreen("codeField"); }));
    EXPECT_FALSE(busy());
    EXPECT_FALSE(onScreen("accountSpinner"));
    EXPECT_EQ(backend.count(QStringLiteral("POST"), QStringLiteral("/v1/auth/code")), 1);
    // The total is checked besides the count for the path, so a stray request to any other path
    // fails the test too.
    EXPECT_EQ(backend.received.size(), 1);
    EXPECT_EQ(label("accountPrimary"), QStringLiteral("Verify email and create account"));
    EXPECT_EQ(item("accountPrimary")->property("iconName").toString(), QStringLiteral("login"));
}

// Waits for the request to reach the backend before closing the window; otherwise there might be
// no answer under way that could arrive too late.
TEST_F(SignInTest, AnAnswerThatArrivesAfterTheWindowHasGoneIsDropped)
{
    backend.held = {QStringLiteral("/v1/auth/code")};
    start(R"({"onboarded":true})");
    openAccount("createAccount");
    requestCode(QStringLiteral("ana@example.com"));
    ASSERT_TRUE(waitUntil([&] { return backend.received.size() == 1; }));
    // The screen's callback outlives its engine: the window closes while the request waits.
    view.reset();
    backend.release();
    // The controller goes on without a window: the sign-in still completes.
    runTask(controller->account()->completeSignIn(QStringLiteral("123456")));
    EXPECT_TRUE(controller->account()->isSignedIn());
    EXPECT_EQ(controller->account()->email(), QStringLiteral("ana@example.com"));
}

TEST_F(SignInTest, ARefusedAddressStaysInStepOneAndADifferentEmailKeepsTheCode)
{
    // Replaces the default answers as a whole. Just one address is refused; value() with a default
    // also copes with requests that carry no email.
    backend.answer = [](const FakeBackend::Request &r) -> FakeBackend::Answer {
        if (r.body.value("email", "") == "nobody@example")
            return {400, Json{{"error", "That address cannot receive mail"}, {"code", "invalid_email"}}};
        return {};
    };
    start(R"({"onboarded":true})");
    openAccount("accountButton");

    requestCode(QStringLiteral("nobody@example"));
    ASSERT_TRUE(waitUntil([&] { return onScreen("accountError"); }));
    EXPECT_EQ(text("accountError"), QStringLiteral("That address cannot receive mail"));
    EXPECT_EQ(colour("accountError"), kFailure);
    EXPECT_FALSE(onScreen("codeField"));
    EXPECT_TRUE(onScreen("flipMode"));
    EXPECT_EQ(text("emailField"), QStringLiteral("nobody@example")) << "the form keeps its content";
    EXPECT_FALSE(busy());

    requestCode(QStringLiteral("ana@example.com"));
    ASSERT_TRUE(waitUntil([&] { return onScreen("codeField"); }));
    EXPECT_FALSE(onScreen("accountError")) << "a new action clears the old error";
    EXPECT_TRUE(item("emailField")->property("readOnly").toBool());
    EXPECT_FALSE(onScreen("flipMode"));
    EXPECT_EQ(label("accountPrimary"), QStringLiteral("Sign in"));
    // Put in here so that the check after the second address can show that going back a step
    // doesn't empty the field.
    item("codeField")->setProperty("text", QStringLiteral("4711"));

    click("differentEmail");
    ASSERT_TRUE(waitUntil([&] { return !onScreen("codeField"); }));
    EXPECT_FALSE(item("emailField")->property("readOnly").toBool());
    EXPECT_TRUE(onScreen("flipMode"));
    EXPECT_EQ(label("accountPrimary"), QStringLiteral("Sign in — send code"));

    requestCode(QStringLiteral("bo@example.com"));
    ASSERT_TRUE(waitUntil([&] { return onScreen("codeField"); }));
    EXPECT_EQ(text("codeField"), QStringLiteral("4711"));
    // One request for each address: the refused one, then ana's, then bo's. Going back to change
    // the address sends none by itself.
    EXPECT_EQ(backend.count(QStringLiteral("POST"), QStringLiteral("/v1/auth/code")), 3);
    EXPECT_EQ(backend.received.last().body.value("email", ""), "bo@example.com");
}

TEST_F(SignInTest, AtTheDeviceLimitTheDeviceScreenDecides)
{
    // The account's devices as the backend keeps them; the device screen's own load finds
    // them seen just now.
    QStringList devices;
    bool refuseResume = false;
    // Builds the list from `devices` on each call, so a DELETE shows in the next answer. The fixed
    // order of `all` decides the order of the rows.
    const auto list = [&devices](const char *lastSeen) {
        const struct {
            const char *id, *name, *platform;
        } all[] = {{"a", "Old laptop", "windows"}, {"b", "Tablet", "ios"}, {"c", "Router", "openwrt"}};
        Json result = Json::array();
        for (const auto &d : all)
            if (devices.contains(QString::fromUtf8(d.id)))
                result.push_back(device(d.id, d.name, d.platform, lastSeen));
        return result;
    };
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // A copy, taken before the function is replaced. Calling backend.answer from inside the new
    // one would call itself without end.
    const auto normal = backend.answer;
    // Refers to the test's local variables, so it may be called just while the test body runs.
    // Verifying is refused in each round; a session can come from the resume request alone.
    backend.answer = [&, normal](const FakeBackend::Request &r) -> FakeBackend::Answer {
        if (r.path == QStringLiteral("/v1/auth/verify"))
            return {409, limitRefusal(list("2026-12-01T08:00:00Z"), 2).body()};
        if (r.path == QStringLiteral("/v1/auth/resume") && refuseResume)
            return {403, Json{{"error", "Try again in a minute"}, {"code", "rate_limited"}}};
        // Matches the list's path exactly, so DELETE "/v1/devices/a" passes on to the next test,
        // where the last part of the path, "a", is taken off the list.
        if (r.path == QStringLiteral("/v1/devices"))
            return {200, Json{{"devices", list(now.toUtf8().constData())}, {"max", 2}}};
        if (r.method == QStringLiteral("DELETE"))
            devices.removeAll(r.path.section(QLatin1Char('/'), -1));
        return normal(r);
    };
    enum class Way { Cancel, RemoveButResumeRefused, Remove };
    // Remove has to come last: it stops the backend from listening, and a round after it could not
    // sign in. Each round refills the list and clears the recorded requests, so the counts below
    // hold for one round.
    for (const Way way : {Way::Cancel, Way::RemoveButResumeRefused, Way::Remove}) {
        SCOPED_TRACE(int(way));
        refuseResume = way == Way::RemoveButResumeRefused;
        devices = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        backend.received.clear();
        start(R"({"onboarded":true})");
        openAccount("accountButton");
        requestCode(QStringLiteral("ana@example.com"));
        ASSERT_TRUE(waitUntil([&] { return onScreen("codeField"); }));
        item("codeField")->setProperty("text", QStringLiteral("123456"));
        click("accountPrimary");
        ASSERT_TRUE(waitUntil([&] { return onScreen("devicesScreen"); }));
        EXPECT_EQ(text("limitBannerText"), QStringLiteral("Device limit reached (3/2). Remove a device to continue."));
        EXPECT_TRUE(busy()) << "the sign-in waits for the device screen";
        EXPECT_TRUE(waitUntil([&] { return text("deviceLastSeen:a") == QStringLiteral("Last seen just now"); }))
            << "the screen loads the list with the limit token";
        if (way != Way::Cancel) {
            click("remove:a");
            ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
            ASSERT_TRUE(dialog());
            EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove Old laptop?"));
            click("removeConfirm");
        }
        // Removing a device makes the app resume the sign-in, and here that is refused. The list
        // drops from 3 to 2, which still fills the limit of 2, so the banner stays with the new
        // numbers.
        if (way == Way::RemoveButResumeRefused) {
            // The device is gone, the sign-in still waits: the screen stays with the new list.
            ASSERT_TRUE(waitUntil([&] { return backend.count(QStringLiteral("POST"), QStringLiteral("/v1/auth/resume")) == 1 && !item("device:a"); }));
            EXPECT_TRUE(onScreen("devicesScreen"));
            EXPECT_TRUE(controller->account()->deviceLimitPending());
            EXPECT_EQ(text("limitBannerText"), QStringLiteral("Device limit reached (2/2). Remove a device to continue."));
            EXPECT_TRUE(busy());
        }
        // Both rounds without a session end by cancelling. In the Remove round the screen must
        // close by itself once the resume gives a token.
        if (way != Way::Remove)
            click("cancelSignIn");
        ASSERT_TRUE(waitUntil([&] { return !item("devicesScreen") && !busy(); }));
        EXPECT_EQ(backend.count(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/a")), way == Way::Cancel ? 0 : 1);
        if (way == Way::Remove) {
            EXPECT_EQ(title("accountScreen"), QStringLiteral("Account"));
            EXPECT_TRUE(onScreen("devicesRow"));
            EXPECT_FALSE(onScreen("accountError"));
            EXPECT_TRUE(waitUntil([&] { return text("devicesRowSubLine") == QStringLiteral("2 / 2 devices"); }))
                << text("devicesRowSubLine").toStdString();
            EXPECT_EQ(item("emailRow")->property("title").toString(), QStringLiteral("ana@example.com"));

            // Signing out with the backend gone still signs out, without an error.
            backend.stop();
            click("signOut");
            ASSERT_TRUE(waitUntil([&] { return onScreen("emailField") && !busy(); }));
            EXPECT_FALSE(onScreen("accountError"));
            EXPECT_EQ(title("accountScreen"), QStringLiteral("Sign in"));
            EXPECT_EQ(text("emailField"), QStringLiteral("ana@example.com"));
            EXPECT_FALSE(onScreen("codeField"));
        } else {
            EXPECT_EQ(title("accountScreen"), QStringLiteral("Sign in"));
            EXPECT_TRUE(onScreen("accountError"));
            // The message is that of the refused verification, even in the round where the resume
            // failed later with "Try again in a minute".
            EXPECT_EQ(text("accountError"), QStringLiteral("This account is already used on 2 devices"));
            EXPECT_TRUE(onScreen("codeField")) << "the form keeps its step";
        }
    }
}

// Starts out signed in: the token comes from the secure store, which SetUp() has just emptied, and
// the address from the settings passed to start().
TEST_F(SignInTest, RemovingThisComputerEndsTheSessionHereAndClosesTheScreen)
{
    runTask(platform::createSecureStore()->write(QStringLiteral("token"), QStringLiteral("session-1")));
    // Keeps the list back so that the row can be seen before the devices are known. The match is
    // exact, so the later DELETE of "/v1/devices/me" wouldn't be held.
    backend.held = {QStringLiteral("/v1/devices")};
    start(R"({"onboarded":true,"email":"ana@example.com"})");
    openAccount("accountButton");
    EXPECT_EQ(title("accountScreen"), QStringLiteral("Account"));
    EXPECT_FALSE(onScreen("emailField"));
    ASSERT_TRUE(waitUntil([&] { return backend.count(QStringLiteral("GET"), QStringLiteral("/v1/devices")) == 1; }));
    EXPECT_EQ(text("devicesRowSubLine"), QStringLiteral("2 devices at a time")) << "until the account's devices are known";
    backend.release();
    ASSERT_TRUE(waitUntil([&] { return text("devicesRowSubLine") == QStringLiteral("2 / 2 devices"); }));
    // release() doesn't end the holding. Without this line, the device screen's own request for
    // the list would wait for good.
    backend.held.clear();

    click("devicesRow");
    ASSERT_TRUE(waitUntil([&] { return onScreen("device:me"); }));
    EXPECT_TRUE(onScreen("thisChip:me"));
    EXPECT_FALSE(onScreen("thisChip:p"));
    EXPECT_FALSE(onScreen("previewNote"));
    click("remove:me");
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove this device?"));
    click("removeConfirm");
    ASSERT_TRUE(waitUntil([&] { return !item("devicesScreen"); }));
    // Sent to the backend exactly once. Its answer is the default {}, so the app has to end the
    // session here from the success alone.
    EXPECT_EQ(backend.count(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/me")), 1);
    EXPECT_EQ(backend.count(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout")), 0) << "the backend ended it already";
    EXPECT_FALSE(controller->account()->isSignedIn());
    EXPECT_EQ(title("accountScreen"), QStringLiteral("Sign in"));
    // The address outlasts the session, so signing in again needs no typing.
    EXPECT_EQ(text("emailField"), QStringLiteral("ana@example.com"));
}
