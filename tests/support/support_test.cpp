/*
 * Pins the exact texts and addresses that support produces, then drives a Support object against a
 * recording launcher and clipboard. The first tests call plain functions and compare with strings
 * written out in full, so a change in wording, spacing or escaping fails there. The flow tests
 * build their expected report with diagnosticReport() instead and lean on those first tests for
 * its contents. They share one set of facts, which Support asks for through a callback.
 */
#include "core/failure.h"
#include "recording.h"
#include "support/logbuffer.h"
#include "support/report.h"
#include "support/support.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace velmora;
using velmora::test::RecordingClipboard;
using velmora::test::RecordingLauncher;

namespace {

// Fields not named here keep the defaults of DiagnosticFacts; the first test relies on them for
// lines such as Account and Status.
DiagnosticFacts freshFacts()
{
    return DiagnosticFacts{.appVersion = QStringLiteral("2.3.0+41"),
                           .deviceModel = QStringLiteral("linux"),
                           .osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
                           .protocolKey = QStringLiteral("auto")};
}

// split() keeps empty parts, so a trailing line break would show up as an eleventh entry.
QStringList reportLines(const DiagnosticFacts &facts) { return diagnosticReport(facts).split(u'\n'); }

} // namespace

TEST(DiagnosticReport, FreshStartGivesTheTenLinesWithoutATrailingLineBreak)
{
    const QString report = diagnosticReport(freshFacts());
    EXPECT_EQ(report, QStringLiteral("--- Please keep this info, it helps us debug ---\n"
                                     "App version: 2.3.0+41\n"
                                     "Device: linux\n"
                                     "Android: Debian GNU/Linux 12 (bookworm)\n"
                                     "Account: not signed in\n"
                                     "Server: Smart Location\n"
                                     "Protocol: Auto \u00b7 Hy2\n"
                                     "Proxy mode: Smart Routing\n"
                                     "Status: disconnected\n"
                                     "Last error: none"));
}

TEST(DiagnosticReport, EachLineFollowsTheState)
{
    struct Case {
        const char *name;
        std::function<void(DiagnosticFacts &)> change;
        int line; // 1-based
        QString expected;
    };
    // The returned callable keeps the pointer, not the characters, so pass string literals or
    // other text that outlives the report.
    const auto runnerSays = [](const char *text) { return [text] { return QString::fromUtf8(text); }; };
    const std::vector<Case> cases = {
        {"no device model", [](DiagnosticFacts &f) { f.deviceModel.clear(); }, 3, "Device: ?"},
        {"no system version", [](DiagnosticFacts &f) { f.osVersion.clear(); }, 4, "Android: ?"},
        {"signed in", [](DiagnosticFacts &f) { f.email = QStringLiteral("li.wei@example.com"); }, 5, "Account: li.wei@example.com"},
        {"selected location", [](DiagnosticFacts &f) { f.serverName = QStringLiteral("Singapore"); }, 6, "Server: Singapore"},
        {"trojan", [](DiagnosticFacts &f) { f.protocolKey = QStringLiteral("trojan"); }, 7, "Protocol: Trojan"},
        {"vless", [](DiagnosticFacts &f) { f.protocolKey = QStringLiteral("vless"); }, 7, "Protocol: VLESS"},
        {"a key without label", [](DiagnosticFacts &f) { f.protocolKey = QStringLiteral("wireguard"); }, 7, "Protocol: Auto"},
        {"secure mode", [](DiagnosticFacts &f) { f.proxyMode = ProxyMode::Secure; }, 8, "Proxy mode: Secure Mode"},
        {"connecting", [](DiagnosticFacts &f) { f.status = VpnStatus::Connecting; }, 9, "Status: connecting"},
        {"error message wins over the runner",
         [&](DiagnosticFacts &f) {
             f.status = VpnStatus::Error;
             f.statusMessage = QStringLiteral("Exception: VPN permission denied");
             f.runnerLastError = runnerSays("FATAL[0000] start service: permission denied");
         },
         10, "Last error: Exception: VPN permission denied"},
        {"error without message falls back to the runner",
         [&](DiagnosticFacts &f) {
             f.status = VpnStatus::Error;
             f.runnerLastError = runnerSays("FATAL[0000] bind: address in use");
         },
         10, "Last error: FATAL[0000] bind: address in use"},
        {"connected: the runner's line",
         [&](DiagnosticFacts &f) {
             f.status = VpnStatus::Connected;
             f.statusMessage = QStringLiteral("Connected over Hysteria2.");
             f.runnerLastError = runnerSays("ERROR[0042] dns: exchange failed");
         },
         10, "Last error: ERROR[0042] dns: exchange failed"},
        {"a message that is no error is not the last error",
         [](DiagnosticFacts &f) {
             f.status = VpnStatus::Disconnected;
             f.statusMessage = QStringLiteral("Tunnel stopped");
         },
         10, "Last error: none"},
        {"reading the runner fails",
         [](DiagnosticFacts &f) { f.runnerLastError = []() -> QString { throw std::runtime_error("gone"); }; }, 10,
         "Last error: none"},
    };
    for (const Case &c : cases) {
        DiagnosticFacts facts = freshFacts();
        c.change(facts);
        const QStringList lines = reportLines(facts);
        ASSERT_EQ(lines.size(), 10) << c.name;
        EXPECT_EQ(lines[c.line - 1], c.expected) << c.name;
    }
}

TEST(SupportEncoding, UriComponentAndFormValueKeepTheirOwnSets)
{
    struct Case {
        QString text;
        QByteArray uri;
        QByteArray form;
    };
    // The two sets differ in the space (%20 against +) and in !*'(), which a URI component keeps
    // and a form value escapes. Text goes through UTF-8 first: the emoji is two UTF-16 units but
    // one code point, so it must give the four bytes F0 9F 98 80, not an escape for each half.
    const std::vector<Case> cases = {
        {QStringLiteral("Velmora support"), "Velmora%20support", "Velmora+support"},
        {QStringLiteral("a\nb"), "a%0Ab", "a%0Ab"},
        {QStringLiteral("li.wei@example.com"), "li.wei%40example.com", "li.wei%40example.com"},
        {QStringLiteral("AZaz09"), "AZaz09", "AZaz09"},
        {QStringLiteral("-_.~"), "-_.~", "-_.~"},
        {QStringLiteral("!*'()"), "!*'()", "%21%2A%27%28%29"},
        {QStringLiteral("+&=?/#%:"), "%2B%26%3D%3F%2F%23%25%3A", "%2B%26%3D%3F%2F%23%25%3A"},
        {QStringLiteral("caf\u00e9 \u4e2d"), "caf%C3%A9%20%E4%B8%AD", "caf%C3%A9+%E4%B8%AD"},
        {QStringLiteral("\U0001F600"), "%F0%9F%98%80", "%F0%9F%98%80"},
        {QStringLiteral("\u00b7"), "%C2%B7", "%C2%B7"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encodeUriComponent(c.text), c.uri) << c.text.toStdString();
        EXPECT_EQ(encodeFormValue(c.text), c.form) << c.text.toStdString();
    }
}

TEST(SupportAddresses, MailAndChatAddressesAreExact)
{
    EXPECT_EQ(supportMailUrl(QStringLiteral("help@velmora.test"), QStringLiteral("Hi there\n\u00b7")).toEncoded(),
              "mailto:help@velmora.test?subject=Velmora%20support&body=Hi%20there%0A%C2%B7");

    const QString site = QStringLiteral("6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3");
    EXPECT_EQ(liveChatUrl(QStringLiteral("chat.example.test"), site, std::nullopt).toEncoded(),
              "https://chat.example.test/chat/embed/?website_id=6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3");
    // The user's address is a form value: its space becomes + and its own plus becomes %2B, so a
    // form decoder can tell the two apart.
    EXPECT_EQ(liveChatUrl(QStringLiteral("chat.example.test"), site, QStringLiteral("li wei+vpn@example.com")).toEncoded(),
              "https://chat.example.test/chat/embed/?website_id=6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3"
              "&user_email=li+wei%2Bvpn%40example.com");
}

TEST(LogBuffer, ReadersGetTheLast60000Characters)
{
    struct Case {
        qsizetype size;
        qsizetype shown;
    };
    // 60000 and 60001 sit on either side of the limit: the longer text loses exactly its first
    // character, the A, and the shorter keeps it.
    for (const Case c : {Case{60000, 60000}, Case{60001, 60000}, Case{70000, 60000}, Case{10, 10}}) {
        LogBuffer log;
        // One line whose text and line break together are `size` characters; the first is marked.
        log.appendLine(u'A' + QString(c.size - 2, u'x'));
        const QString text = log.text();
        EXPECT_EQ(text.size(), c.shown) << c.size;
        EXPECT_EQ(text.startsWith(u'A'), c.size <= 60000) << c.size;
        EXPECT_TRUE(text.endsWith(u"x\n")) << c.size;
    }

    LogBuffer log;
    for (int i = 0; i < 100000; ++i)
        log.appendLine(QStringLiteral("line %1").arg(i, 6, 10, QLatin1Char('0')));
    EXPECT_EQ(log.text().size(), 60000);
    EXPECT_TRUE(log.text().endsWith(QStringLiteral("line 099999\n")));
    log.clear();
    EXPECT_EQ(log.text(), QString());
}

TEST(LogsCopy, StatusLineProbesAndTheShownText)
{
    // An empty message still leaves the space after the status. Probes are joined by line breaks
    // and followed by a blank line, so with no probes the status line's break and those two stand
    // together as three.
    EXPECT_EQ(logsCopyText(VpnStatus::Disconnected, {}, {}, QStringLiteral("No logs yet. Tap Connect first.")),
              QStringLiteral("status=disconnected \n\n\nNo logs yet. Tap Connect first."));
    EXPECT_EQ(logsCopyText(VpnStatus::Connecting, {}, {}, QStringLiteral("Loading\u2026")),
              QStringLiteral("status=connecting \n\n\nLoading\u2026"));
    EXPECT_EQ(logsCopyText(VpnStatus::Connected, QStringLiteral("Connected over Hysteria2."),
                           {{QStringLiteral("hk1-hy2"), QStringLiteral("OK 143 ms")}, {QStringLiteral("hk1-trojan"), QStringLiteral("HTTP 403")}},
                           QStringLiteral("INFO started\n")),
              QStringLiteral("status=connected Connected over Hysteria2.\nhk1-hy2: OK 143 ms\nhk1-trojan: HTTP 403\n\nINFO started\n"));
}

namespace {

// Each test gets its own fixture, so recorded addresses, clipboard text and facts start afresh.
// Members are initialised in the order they are declared and make() needs the launcher and the
// clipboard, so support has to come after them. Being last, it is also destroyed first, before the
// facts its callback reads.
class SupportFlows : public ::testing::Test {
protected:
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    DiagnosticFacts facts = freshFacts();
    std::unique_ptr<Support> support = make(clipboard);

    std::unique_ptr<Support> make(std::shared_ptr<Clipboard> withClipboard)
    {
        auto made = std::make_unique<Support>(Support::Settings{.email = QStringLiteral("help@velmora.test"),
                                                                .chatHost = QStringLiteral("chat.example.test"),
                                                                .chatWebsiteId = QStringLiteral("6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3"),
                                                                .appVersion = QStringLiteral("2.3.0+41")},
                                              launcher, std::move(withClipboard));
        // The callback returns a copy of the facts as they are when it is called, so a test can
        // change them after construction. It holds `this`, so the object made must not outlive the
        // fixture.
        made->setFacts([this] { return facts; });
        return made;
    }
    // Splits the still encoded query and decodes afterwards, so a %26 inside a value is not taken
    // for a separator. The = in the prefix keeps a key from matching a longer one.
    // fromPercentEncoding() leaves + alone, so a space written the form way would show up as a
    // plus.
    static QString query(const QUrl &url, const char *key)
    {
        for (const QString &pair : url.query(QUrl::FullyEncoded).split(u'&'))
            if (pair.startsWith(QLatin1String(key) + u'='))
                return QUrl::fromPercentEncoding(pair.mid(qsizetype(qstrlen(key)) + 1).toUtf8());
        return {};
    }
};

} // namespace

TEST_F(SupportFlows, EmailSupportOpensTheMailWithTheReportOrNamesTheAddress)
{
    EXPECT_TRUE(support->emailSupport());
    ASSERT_EQ(launcher->opened.size(), 1);
    const QUrl mail = launcher->opened[0];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "help@velmora.test");
    // Checked on the raw address as well, because query() decodes and would not show how line
    // breaks and spaces were escaped.
    EXPECT_TRUE(mail.toEncoded().contains("?subject=Velmora%20support&body=%0A%0ADescribe%20the%20problem%20here%3A%0A%0A%0A---%20Please"));
    EXPECT_EQ(query(mail, "body"), QStringLiteral("\n\nDescribe the problem here:\n\n\n") + diagnosticReport(facts));

    launcher->opens = false;
    EXPECT_FALSE(support->emailSupport());
    EXPECT_EQ(support->noMailProgramMessage(), QStringLiteral("No email app found \u2014 write to help@velmora.test"));
}

TEST_F(SupportFlows, SendLogsCopiesTheReportAndTheLastCharactersThenOpensTheMail)
{
    support->appendLogLine(u'A' + QString(69998, u'x')); // 70,000 with its line break
    support->appendLogLine(QStringLiteral("INFO[0001] sing-box started"));
    launcher->opens = false; // not opening is not a failure here
    support->sendLogs();

    const QString report = diagnosticReport(facts);
    const QString separator = QStringLiteral("\n\n--- Logs ---\n");
    ASSERT_TRUE(clipboard->value.startsWith(report + separator));
    // The log is cut out before the search for A below, because the report itself contains that
    // letter, as in "App version".
    const QString log = clipboard->value.mid(report.size() + separator.size());
    // With the 28 characters of the second line the log came to 70,028, so the first 10,028 are
    // gone and 59,971 x's, a line break and the second line remain.
    EXPECT_EQ(log.size(), 60000);
    EXPECT_FALSE(log.contains(u'A'));
    EXPECT_TRUE(log.endsWith(QStringLiteral("x\nINFO[0001] sing-box started\n")));

    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(query(launcher->opened[0], "subject"), QStringLiteral("Velmora support"));
    EXPECT_EQ(query(launcher->opened[0], "body"),
              QStringLiteral("Logs copied to clipboard \u2014 paste them here.\n\n") + report);
}

TEST_F(SupportFlows, SendLogsWithAnEmptyLogAndWithoutAClipboard)
{
    support->sendLogs();
    EXPECT_EQ(clipboard->value, diagnosticReport(facts) + QStringLiteral("\n\n--- Logs ---\n"));

    // This second Support uses the same launcher, so the one address counted below is from the
    // first sendLogs(). Copying has to come before the mail, or the failure would leave a second
    // address.
    auto without = make(nullptr);
    EXPECT_THROW(without->sendLogs(), Failure);
    EXPECT_EQ(launcher->opened.size(), 1) << "no e-mail says the logs are copied when they are not";
}

TEST_F(SupportFlows, LiveChatCarriesTheUserOnlyWhenSignedIn)
{
    EXPECT_TRUE(support->openLiveChat());
    facts.email = QStringLiteral("li.wei@example.com");
    // The launcher records an address before it answers, so a refused one still counts towards the
    // two below.
    launcher->opens = false;
    EXPECT_FALSE(support->openLiveChat());
    ASSERT_EQ(launcher->opened.size(), 2);
    EXPECT_EQ(launcher->opened[0].toEncoded(),
              "https://chat.example.test/chat/embed/?website_id=6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3");
    EXPECT_EQ(launcher->opened[1].toEncoded(),
              "https://chat.example.test/chat/embed/?website_id=6f1d2b7e-93a4-4c58-b0e2-5a7c19d4e8f3&user_email=li.wei%40example.com");
    EXPECT_EQ(support->userEmail(), "li.wei@example.com");
}

TEST_F(SupportFlows, WithoutALauncherNothingOpens)
{
    // setFacts() is not called here, so sendLogs() must also manage without a facts callback. The
    // missing launcher must not keep it from copying.
    Support none(Support::builtInSettings(), nullptr, clipboard);
    EXPECT_FALSE(none.emailSupport());
    EXPECT_FALSE(none.openLiveChat());
    none.sendLogs();
    EXPECT_TRUE(clipboard->value.contains(QStringLiteral("--- Logs ---")));
}
