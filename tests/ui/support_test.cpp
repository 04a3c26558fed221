#include "viewfixture.h"

#include "../support/recording.h"
#include "controller/statepreview.h"
#include "support/support.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>

using namespace velmora;
using velmora::test::RecordingClipboard;
using velmora::test::RecordingLauncher;
using velmora::test::waitUntil;

namespace {

class SupportScreensTest : public velmora::test::ViewFixture {
protected:
    // Shared with the environment, so the test sees what the application does with it. The
    // launcher adds a link to its list even when opens is false, so a refused attempt can be
    // examined too.
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    // Made on the first callActions() and then reused; it is tied to the engine the view had at
    // that moment.
    std::unique_ptr<QObject> caller;

    void SetUp() override
    {
        ViewFixture::SetUp();
        // The members are read when the hook runs, not here. A test can put in another hook as
        // long as it does so before start().
        configure = [this](AppEnvironment &env) {
            env.urlLauncher = launcher;
            env.clipboard = clipboard;
        };
    }
    // Runs SupportActions.`function`(view) as a screen does; `view` null for openLogs().
    QVariant callActions(const char *function, QQuickItem *from = nullptr)
    {
        // Created on first use because the engine belongs to the view, which needs start() to have
        // run.
        if (!caller) {
            QQmlComponent component(view->engine());
            // openLogs() takes no view and is called by itself; the other actions are looked up by
            // name when run() is called, which saves a wrapper for each. The URL puts the inline
            // source in the module's directory.
            component.setData("import QtQuick\nimport Velmora\nQtObject {\n"
                              "  function run(name, view) { return name === 'openLogs' ? SupportActions.openLogs() : SupportActions[name](view) }\n"
                              "}\n",
                              QUrl(QStringLiteral("qrc:/qt/qml/Velmora/supporttestcaller.qml")));
            caller.reset(component.create());
            // An ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded here and the check below leaves early.
            EXPECT_TRUE(caller) << component.errorString().toStdString();
            if (!caller)
                return {};
        }
        QVariant result;
        QMetaObject::invokeMethod(caller.get(), "run", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QString::fromUtf8(function)), Q_ARG(QVariant, QVariant::fromValue(from)));
        return result;
    }
    void openLogs()
    {
        callActions("openLogs");
        ASSERT_TRUE(waitUntil([&] { return onScreen("logs"); }));
    }
    // Needs the log screen to exist, because the item is used without a null check.
    QString shown() const { return item("logs")->property("shownText").toString(); }
    QString toast() const { return item("toast")->property("text").toString(); }
    bool toastShown() const { return onScreen("toast") && !toast().isEmpty(); }
    void showError()
    {
        // Puts the error state straight into the controller, so no connection has to be tried and
        // fail. The events processed afterwards let the view take the state in before a test
        // clicks "needHelp".
        StatePreview failed;
        failed.status = VpnStatus::Error;
        failed.statusMessage = QStringLiteral("Exception: VPN permission denied");
        failed.applyTo(*controller);
        QCoreApplication::processEvents();
    }
    // Splits the query while it is still encoded and decodes the value afterwards, so an encoded
    // "&" does not cut it short: "body=a%26b" gives "a&b". The "=" is part of the comparison, so
    // the key "user" does not match "user_email=". A key that is absent gives a null string.
    QString query(const QUrl &url, const char *key) const
    {
        for (const QString &pair : url.query(QUrl::FullyEncoded).split(u'&'))
            if (pair.startsWith(QLatin1String(key) + u'='))
                return QUrl::fromPercentEncoding(pair.mid(qsizetype(qstrlen(key)) + 1).toUtf8());
        return {};
    }
};

} // namespace

TEST_F(SupportScreensTest, LogsScreenLoadsCopiesAndRefreshes)
{
    start(R"({"onboarded":true})");
    openLogs();
    EXPECT_EQ(item("logsCopy")->property("label").toString(), "Copy");
    // The log is read after the screen has opened, so the placeholder has to go before the text
    // means anything.
    ASSERT_TRUE(waitUntil([&] { return shown() != u"Loading\u2026"; }));
    EXPECT_EQ(shown(), "No logs yet. Tap Connect first.");
    EXPECT_EQ(text("logsText"), shown());
    EXPECT_EQ(item("logsText")->property("font").value<QFont>().family(), "JetBrains Mono");
    EXPECT_EQ(item("logsText")->property("font").value<QFont>().pointSize(), 11);

    click("logsCopy");
    // The copy is the status and its message, a line break, the probe lines, two line breaks and
    // then the log. With no message a space is left at the end of the first line, and with no
    // probes the three breaks stand together.
    EXPECT_EQ(clipboard->value, QStringLiteral("status=disconnected \n\n\nNo logs yet. Tap Connect first."));
    EXPECT_TRUE(waitUntil([&] { return toastShown(); }));
    EXPECT_EQ(toast(), "Logs copied");

    // The screen does not follow the log; refresh reads it again, the last 60,000 characters.
    controller->support()->appendLogLine(u'A' + QString(59999, u'x')); // 60,001 with its line break
    controller->support()->appendLogLine(QStringLiteral("INFO[0000] sing-box started"));
    // Gives the screen the chance to follow the log, so the next check proves that it does not.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), "No logs yet. Tap Connect first.");
    click("logsRefresh");
    ASSERT_TRUE(waitUntil([&] { return shown().endsWith(u"sing-box started\n"); }));
    // The second line has 28 characters with its line break, which makes 60,029 in all. Keeping
    // the last 60,000 drops the first 29: the A and 28 of the x.
    EXPECT_EQ(shown().size(), 60000);
    EXPECT_FALSE(shown().startsWith(u'A'));

    StatePreview connected;
    connected.status = VpnStatus::Connected;
    connected.statusMessage = QStringLiteral("Connected over Hysteria2.");
    connected.probeResults = {{QStringLiteral("hk1-hy2"), QStringLiteral("hysteria2"), ProbeResult::ok(143)},
                              {QStringLiteral("hk1-trojan"), QStringLiteral("trojan"), ProbeResult::http(403)}};
    connected.applyTo(*controller);
    click("logsCopy");
    // The status and probe results are those at the moment of copying, with no refresh in between,
    // while the log part is the text on screen. The two kinds of result read differently: "OK 143
    // ms" for a time and "HTTP 403" for a status code.
    EXPECT_EQ(clipboard->value, QStringLiteral("status=connected Connected over Hysteria2.\nhk1-hy2: OK 143 ms\nhk1-trojan: HTTP 403\n\n") + shown());
}

TEST_F(SupportScreensTest, CopyWhileLoadingCopiesLoading)
{
    start(R"({"onboarded":true})");
    controller->support()->appendLogLine(QStringLiteral("INFO[0000] sing-box started"));
    // Called directly because the openLogs() helper waits, and its waiting would let the log be
    // read.
    callActions("openLogs");
    // Before the event loop turns, the log has not been read yet.
    QQuickItem *logs = item("logs");
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->property("shownText").toString(), u"Loading\u2026");
    // Calls the screen's function instead of clicking its button, so no events run between opening
    // and copying.
    QMetaObject::invokeMethod(logs, "copy");
    EXPECT_EQ(clipboard->value, u"status=disconnected \n\n\nLoading\u2026");
    // Copying early does not disturb the reading, which still completes.
    ASSERT_TRUE(waitUntil([&] { return shown() == u"INFO[0000] sing-box started\n"; }));
}

TEST_F(SupportScreensTest, TheHelpSheetSendsMailAfterClosingAndNamesTheAddressWithoutAMailProgram)
{
    start(R"({"onboarded":true})");
    showError();
    click("needHelp");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpSheetEmail"); }));
    EXPECT_EQ(text("helpSheetTitle"), "Can't connect?");
    EXPECT_EQ(text("helpSheetText"), QStringLiteral("Try another location or protocol first. Still stuck? Message us \u2014 your "
                                                    "connection details are attached automatically."));
    EXPECT_EQ(text("helpSheetNote"), "Can't load chat? Connect first or email us");
    EXPECT_EQ(item("helpSheetEmail")->property("label").toString(), "Email support");
    EXPECT_EQ(item("helpSheetChat")->property("label").toString(), "Live chat");

    // Set before the click, so the attempt to open the mail program is recorded and then reported
    // as failed.
    launcher->opens = false;
    click("helpSheetEmail");
    ASSERT_TRUE(waitUntil([&] { return launcher->opened.size() == 1; }));
    EXPECT_FALSE(onScreen("helpSheetEmail")) << "the sheet closes first";
    const QUrl mail = launcher->opened[0];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), controller->support()->email());
    // The mail's text ends with the state set by showError(), which is how the promised connection
    // details are seen to be attached.
    EXPECT_TRUE(query(mail, "body").endsWith(u"Status: error\nLast error: Exception: VPN permission denied"));
    EXPECT_TRUE(waitUntil([&] { return toastShown(); }));
    EXPECT_EQ(toast(), QStringLiteral("No email app found \u2014 write to ") + controller->support()->email());
}

TEST_F(SupportScreensTest, LiveChatFallsBackToItsScreenOnlyWithoutABrowser)
{
    start(R"({"onboarded":true})");
    showError();
    click("needHelp");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpSheetChat"); }));
    click("helpSheetChat");
    ASSERT_TRUE(waitUntil([&] { return launcher->opened.size() == 1; }));
    EXPECT_EQ(launcher->opened[0].scheme(), "https");
    EXPECT_EQ(query(launcher->opened[0], "user_email"), QString()) << "signed out";
    // A fixed pause, because a fallback screen that must not appear leaves nothing to wait for.
    QTest::qWait(50);
    EXPECT_FALSE(onScreen("liveChat")) << "a browser opened it";

    // The same steps again with one difference, the launcher now refusing, so the fallback can be
    // put down to that alone.
    launcher->opens = false;
    click("needHelp");
    ASSERT_TRUE(waitUntil([&] { return onScreen("helpSheetChat"); }));
    click("helpSheetChat");
    ASSERT_TRUE(waitUntil([&] { return onScreen("liveChat"); }));
    EXPECT_EQ(text("liveChatHeading"), "Chat with Velmora");
    EXPECT_EQ(text("liveChatNote"), "Can't load chat? Connect first or email us");
    EXPECT_EQ(text("liveChatAddress"), controller->support()->email());
    EXPECT_FALSE(onScreen("liveChatSignedInAs"));

    // Its buttons: the e-mail, and the logs on the clipboard.
    controller->support()->appendLogLine(QStringLiteral("ERROR[0001] dns: exchange failed"));
    click("liveChatSendLogs");
    ASSERT_TRUE(waitUntil([&] { return clipboard->value.endsWith(u"--- Logs ---\nERROR[0001] dns: exchange failed\n"); }));
    // The mail only says that the logs were copied; the logs themselves travel on the clipboard.
    // The comparison uses the encoded link, hence the %20.
    EXPECT_TRUE(launcher->opened.last().toEncoded().contains("body=Logs%20copied%20to%20clipboard"));
    click("liveChatEmail");
    ASSERT_TRUE(waitUntil([&] { return toastShown(); }));
    EXPECT_TRUE(toast().startsWith(u"No email app found"));
}

TEST_F(SupportScreensTest, LiveChatNamesTheSignedInUser)
{
    start(R"({"onboarded":true,"email":"li.wei@example.com"})");
    launcher->opens = false;
    // The home screen is passed as the asking view because it is the one on screen; for a covered
    // view the fallback would not be shown.
    callActions("openLiveChat", item("home"));
    ASSERT_TRUE(waitUntil([&] { return onScreen("liveChat"); }));
    // The address is encoded in the link, so its "@" appears as %40.
    EXPECT_TRUE(launcher->opened[0].toEncoded().endsWith("&user_email=li.wei%40example.com"));
    EXPECT_TRUE(onScreen("liveChatSignedInAs"));
    EXPECT_EQ(text("liveChatSignedInAs"), "Signed in as li.wei@example.com");
}

TEST_F(SupportScreensTest, NothingIsShownForAViewNoLongerOnScreen)
{
    start(R"({"onboarded":true})");
    launcher->opens = false;
    openLogs();
    // Taken before the second log screen opens, since both share one object name and a later
    // lookup could return either. The QPointer also tells whether the screen still exists.
    QPointer<QQuickItem> first = item("logs");
    // A second screen covers the first: answers for the first show nothing.
    callActions("openLogs");
    ASSERT_TRUE(waitUntil([&] { return first && !first->isVisible(); }));
    callActions("emailSupport", first);
    callActions("openLiveChat", first);
    callActions("sendLogs", first);
    QTest::qWait(50);
    // Each of the three actions still tried its link. What is held back is the answer, meaning the
    // message or the chat screen.
    EXPECT_EQ(launcher->opened.size(), 3);
    EXPECT_FALSE(toastShown());
    EXPECT_FALSE(onScreen("liveChat"));

    // The same from the home screen, which is on screen once the logs screens are closed.
    QMetaObject::invokeMethod(view->rootObject(), "back");
    // One step back for each of the two log screens.
    QMetaObject::invokeMethod(view->rootObject(), "back");
    ASSERT_TRUE(waitUntil([&] { return !onScreen("logs"); }));
    // Proves the silence above came from the covered view: with the same launcher, the home screen
    // does get its message and then the chat screen.
    callActions("emailSupport", item("home"));
    ASSERT_TRUE(waitUntil([&] { return toastShown(); }));
    callActions("openLiveChat", item("home"));
    EXPECT_TRUE(waitUntil([&] { return onScreen("liveChat"); }));
}

// The settings screen's Support rows run the support actions for the settings screen.
TEST_F(SupportScreensTest, SettingsSupportRowsRunTheActions)
{
    // Replaces the hook from SetUp(), and has to do so before start() builds the environment.
    configure = [this](AppEnvironment &env) {
        env.urlLauncher = launcher;
        env.clipboard = nullptr; // nothing to copy the logs to: "Send logs" fails
    };
    start(R"({"onboarded":true})");
    view->resize(440, 1600); // every row in sight
    click("settingsButton");
    ASSERT_TRUE(waitUntil([&] { return onScreen("settingsScreen"); }));
    EXPECT_EQ(text("emailSupportRowValue"), controller->support()->email());
    launcher->opens = false;

    click("emailSupportRow");
    ASSERT_TRUE(waitUntil([&] { return toastShown(); }));
    EXPECT_EQ(toast(), QStringLiteral("No email app found \u2014 write to ") + controller->support()->email());
    EXPECT_EQ(launcher->opened.last().scheme(), "mailto");

    click("sendLogsRow");
    // Waits for the new wording and not for toastShown(), which the message from the mail row
    // could still satisfy.
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(u"Could not share logs: "); }));
    EXPECT_EQ(toast(), "Could not share logs: No clipboard to copy the logs to");

    click("liveChatRow");
    ASSERT_TRUE(waitUntil([&] { return onScreen("liveChat"); }));
    EXPECT_EQ(launcher->opened.last().scheme(), "https");
    QMetaObject::invokeMethod(view->rootObject(), "back");
    ASSERT_TRUE(waitUntil([&] { return onScreen("settingsScreen") && !onScreen("liveChat"); }));

    click("viewLogsRow");
    ASSERT_TRUE(waitUntil([&] { return onScreen("logs"); }));
    // The screen is awaited first and its text second, because shown() needs the log screen to
    // exist.
    ASSERT_TRUE(waitUntil([&] { return shown() == u"No logs yet. Tap Connect first."; }));
}
