// A subscription through the screens: imported in the import dialog from an HTTPS server on
// loopback (its certificate trusted by this test alone), its figures under the location
// picker's headline, and the picker's subscription menu.

#include "viewfixture.h"

#include "catalogue/catalogue.h"
#include "loopbackhttp.h"
#include "testcertificate.h"

using namespace velmora;
using velmora::test::LoopbackHttp;
using velmora::test::runTask;
using velmora::test::TestCertificate;
using velmora::test::TrustedForThisProcess;
using velmora::test::waitUntil;

namespace {

// Loopback only: the picker measures every location it lists.
const QByteArray kLinks = "hysteria2://pw@127.0.0.41:9#Osaka-hy2\ntrojan://pw@127.0.0.42:9#Seoul-trojan\n";
// Noon UTC: the same day in every time zone the test may run in.
const QByteArray kUsage = "upload=2147483648; download=11059540787; total=107374182400; expire=1803902400";

class SubscriptionScreenTest : public velmora::test::ViewFixture {
protected:
    static inline std::unique_ptr<TestCertificate> certificate;
    std::unique_ptr<TrustedForThisProcess> trusted;
    LoopbackHttp::Reply answer{.body = kLinks, .contentType = "text/plain", .headers = {{"Subscription-Userinfo", kUsage}}};
    std::unique_ptr<LoopbackHttp> server;

    static void SetUpTestSuite() { certificate = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { certificate.reset(); }
    void SetUp() override
    {
        ViewFixture::SetUp();
        ASSERT_TRUE(certificate->ok()) << certificate->error().toStdString();
        trusted = std::make_unique<TrustedForThisProcess>(certificate->certificate());
        server = std::make_unique<LoopbackHttp>([this](const LoopbackHttp::Request &) { return answer; },
                                                certificate->serverConfiguration());
    }
    void TearDown() override { runTask(platform::createSecureStore()->remove(QStringLiteral("subscription"))); }

    QString toast() const { return item("toast")->property("text").toString(); }
    // Presses `name` and returns the message it brings.
    QString messageAfterClicking(const char *name)
    {
        item("toast")->setProperty("text", QString());
        click(name);
        waitUntil([&] { return !toast().isEmpty(); }, 10000);
        return toast();
    }
    QString importThroughTheDialog(const QString &text)
    {
        QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return onScreen("importField"); }));
        item("importField")->setProperty("text", text);
        return messageAfterClicking("importConfirm");
    }
    void openPicker()
    {
        click("serverCard");
        ASSERT_TRUE(waitUntil([&] { return onScreen("picker") && !item("stack")->property("busy").toBool(); }));
    }
    void openMenu()
    {
        click("subscriptionMenuButton");
        ASSERT_TRUE(waitUntil([&] { return onScreen("updateSubscription") && onScreen("autoUpdateSubscription"); }));
    }
    QStringList names() const
    {
        QStringList n;
        for (const auto &location : controller->catalogue()->locations())
            n << location->name;
        return n;
    }
};

} // namespace

TEST_F(SubscriptionScreenTest, TheImportDialogTakesAnAddressAndThePickerShowsItsFiguresAndMenu)
{
    start(R"({"onboarded":true})");
    openPicker();
    EXPECT_FALSE(onScreen("subscriptionMenuButton")) << "no subscription, no menu";
    EXPECT_FALSE(onScreen("subscriptionUsage"));
    EXPECT_TRUE(onScreen("refreshLatency"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));

    // An http:// address is refused in the dialog, which stays with its text.
    const QString clear = QStringLiteral("http://127.0.0.1:9/sub?token=abc");
    EXPECT_TRUE(importThroughTheDialog(clear).startsWith(u"Subscription not imported: an http:// address")) << toast().toStdString();
    EXPECT_TRUE(onScreen("importField"));
    EXPECT_EQ(text("importField"), clear);

    const QString address = server->url() + QStringLiteral("/s/abc?token=Secr3t");
    EXPECT_EQ(importThroughTheDialog(QStringLiteral("\n ") + address + QStringLiteral(" \n")), QStringLiteral("Imported 2 location(s)"));
    ASSERT_TRUE(waitUntil([&] { return !item("importField"); }));
    EXPECT_EQ(server->requests().size(), 1);
    EXPECT_TRUE(names().contains(QStringLiteral("Osaka"))) << names().join(u", ").toStdString();

    openPicker();
    EXPECT_EQ(text("subscriptionUsage"), QStringLiteral("12.3 GB of 100 GB used · expires 2027-03-01"));
    EXPECT_TRUE(onScreen("subscriptionUsage"));
    EXPECT_TRUE(onScreen("refreshLatency")) << "Measure again stays";
    openMenu();
    EXPECT_EQ(text("updateSubscription"), QStringLiteral("Update subscription"));
    EXPECT_TRUE(onScreen("autoUpdateSubscription:check")) << "on by default";

    // "Update automatically" is a check row, stored at once.
    click("autoUpdateSubscription");
    ASSERT_TRUE(waitUntil([&] { return !controller->catalogue()->subscriptionAutoUpdate(); }));
    ASSERT_TRUE(waitUntil([&] { return !onScreen("autoUpdateSubscription"); })) << "the menu closes";
    openMenu();
    EXPECT_FALSE(onScreen("autoUpdateSubscription:check"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !onScreen("updateSubscription"); }));

    // "Update subscription" fetches again: new servers and figures, told in a message.
    answer = LoopbackHttp::Reply{.body = "trojan://pw@127.0.0.43:9#Busan-trojan\n",
                                 .contentType = "text/plain",
                                 .headers = {{"Subscription-Userinfo", "download=5368709120; total=10737418240"}}};
    openMenu();
    EXPECT_EQ(messageAfterClicking("updateSubscription"), QStringLiteral("Subscription updated: 1 location(s)"));
    EXPECT_EQ(text("subscriptionUsage"), QStringLiteral("5 GB of 10 GB used"));
    EXPECT_TRUE(onScreen("location:127.0.0.43"));
    EXPECT_FALSE(item("location:127.0.0.41"));

    // A failed one says why and keeps what was there.
    answer = LoopbackHttp::Reply{.status = 500, .body = {}};
    openMenu();
    EXPECT_EQ(messageAfterClicking("updateSubscription"), QStringLiteral("Subscription not updated: HTTP 500"));
    EXPECT_EQ(text("subscriptionUsage"), QStringLiteral("5 GB of 10 GB used"));
    EXPECT_TRUE(onScreen("location:127.0.0.43"));

    // A restart shows the same, and the choice not to update by itself.
    start();
    openPicker();
    EXPECT_EQ(text("subscriptionUsage"), QStringLiteral("5 GB of 10 GB used"));
    openMenu();
    EXPECT_FALSE(onScreen("autoUpdateSubscription:check"));
    QTest::keyClick(view.get(), Qt::Key_Escape);

    // Pasted links replace the subscription: its menu and figures go.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !item("picker"); }));
    EXPECT_EQ(importThroughTheDialog(QStringLiteral("trojan://pw@127.0.0.44:9#Kobe-trojan")), QStringLiteral("Imported 1 location(s)"));
    openPicker();
    EXPECT_FALSE(onScreen("subscriptionMenuButton"));
    EXPECT_FALSE(onScreen("subscriptionUsage"));
}
