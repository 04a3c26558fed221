#include "viewfixture.h"

#include "core/services.h"

#include <QFontInfo>

using namespace velmora;
using velmora::test::waitUntil;

namespace {

// Holds the text in a public member, so a test decides what the dialog finds without touching the
// desktop's clipboard.
class TextClipboard final : public Clipboard {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

const QString kNothingFound =
    QStringLiteral("Exception: No servers found. Paste a sing-box JSON config or vless:// hy2:// trojan:// links.");

class ImportTest : public velmora::test::ViewFixture {
protected:
    // Shared between the fixture and the environment, so a test can still change the value after
    // the application has been given the clipboard.
    std::shared_ptr<TextClipboard> clipboard = std::make_shared<TextClipboard>();

    void SetUp() override
    {
        ViewFixture::SetUp();
        configure = [this](AppEnvironment &env) { env.clipboard = clipboard; };
    }
    void openDialog()
    {
        QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier);
        // ASSERT_TRUE needs a function that returns void, and a failure here leaves only this
        // helper: the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return onScreen("importField"); }));
    }
    // Imports `text` through the dialog and returns the message shown.
    QString importText(const QString &text)
    {
        if (!onScreen("importField"))
            openDialog();
        item("importField")->setProperty("text", text);
        // Cleared before the click, or the message of an earlier import in the same test would end
        // the wait below at once and be returned as this one's.
        item("toast")->setProperty("text", QString());
        click("importConfirm");
        // A timeout is not reported here: the result is then an empty string, and the caller's
        // comparison fails on it.
        waitUntil([&] { return !toast().isEmpty(); });
        return toast();
    }
    QString toast() const { return item("toast")->property("text").toString(); }
    QStringList locationNames() const
    {
        QStringList names;
        // Built-in and imported locations alike, in catalogue order and with repeats kept, which
        // the count() and whole-list comparisons below rely on.
        for (const LocationPtr &location : controller->catalogue()->locations())
            names << location->name;
        return names;
    }
};

} // namespace

TEST_F(ImportTest, TheDialogOffersTheClipboardUntrimmedAndOnlyWhenItHoldsText)
{
    // Text of nothing but white space counts as no text and leaves the field empty, while a link
    // keeps even the blank lines around it.
    const struct {
        const char *clipboard;
        const char *field;
    } cases[] = {
        {"   \n\t ", ""},
        {"\n\nhysteria2://pw@127.0.0.31:9#Tokyo-hy2\n\n", "\n\nhysteria2://pw@127.0.0.31:9#Tokyo-hy2\n\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        clipboard->value = QString::fromUtf8(c.clipboard);
        start(R"({"onboarded":true})");
        openDialog();
        EXPECT_EQ(item("importField")->property("text").toString(), QString::fromUtf8(c.field));
        click("importCancel");
        ASSERT_TRUE(waitUntil([&] { return !item("importField"); }));
        EXPECT_TRUE(controller->catalogue()->importedLocations().isEmpty()) << "cancel changes nothing";
    }
}

TEST_F(ImportTest, FailuresKeepTheDialogAndTheTextAndChangeNothing)
{
    start(R"({"onboarded":true})");
    EXPECT_EQ(importText(QString()), kNothingFound);
    EXPECT_TRUE(onScreen("importField"));

    const QString broken = QStringLiteral(R"({"outbounds": [)");
    const QString message = importText(broken);
    // Only the beginning is compared, so what follows it in the message may vary.
    EXPECT_TRUE(message.startsWith(QStringLiteral("The configuration is not valid JSON"))) << message.toStdString();
    EXPECT_TRUE(onScreen("importField"));
    EXPECT_EQ(item("importField")->property("text").toString(), broken);
    EXPECT_TRUE(controller->catalogue()->importedLocations().isEmpty());
}

TEST_F(ImportTest, AnImportReplacesTheLastOneAndSurvivesARestart)
{
    start(R"({"onboarded":true})");
    // Two links to one host make one location.
    EXPECT_EQ(importText(QStringLiteral("hysteria2://pw@127.0.0.31:9#Tokyo-hy2\ntrojan://pw@127.0.0.31:9#Tokyo-trojan\n")),
              QStringLiteral("Imported 1 location(s)"));
    EXPECT_TRUE(waitUntil([&] { return !item("importField"); })) << "success closes the dialog";
    EXPECT_TRUE(locationNames().contains(QStringLiteral("Tokyo")));

    // A host the built-in list has already counts but is listed once.
    const QString second = QStringLiteral("hysteria2://pw@127.0.0.32:9#Osaka-hy2\nhysteria2://pw@127.0.0.21:9#Again-hy2\n");
    EXPECT_EQ(importText(second), QStringLiteral("Imported 2 location(s)"));
    EXPECT_FALSE(locationNames().contains(QStringLiteral("Tokyo"))) << "the first import is replaced";
    EXPECT_TRUE(locationNames().contains(QStringLiteral("Osaka")));
    EXPECT_FALSE(locationNames().contains(QStringLiteral("Again")));
    EXPECT_EQ(locationNames().count(QStringLiteral("Hong Kong")), 1);

    // Compared as a whole list after the restart, so the order must survive as well as the names.
    const QStringList before = locationNames();
    start(); // same settings, same keyring
    EXPECT_EQ(locationNames(), before);
}

// A link Velmora cannot carry is named with its reason: beside the count when others were
// imported, as the failure when none was; the dialog stays open only for the failure.
TEST_F(ImportTest, SkippedLinksAreNamedWithTheirReason)
{
    start(R"({"onboarded":true})");
    const QString kcp = QStringLiteral("vless://u@127.0.0.33:443?type=kcp#Seoul-kcp");
    EXPECT_EQ(importText(kcp), QStringLiteral("Exception: No servers found: 1 link skipped: transport kcp is not supported"));
    EXPECT_TRUE(onScreen("importField"));
    EXPECT_TRUE(controller->catalogue()->importedLocations().isEmpty());

    // Three links: the kcp one and the one with a plugin are skipped, Busan is imported. That
    // gives 1 location and 2 skipped links, with the reasons in the order of the links.
    EXPECT_EQ(importText(kcp + QStringLiteral("\nss://YWVzLTI1Ni1nY206cA@127.0.0.34:8388#Busan-ss\n"
                               "ss://YWVzLTI1Ni1nY206cA@127.0.0.35:8388/?plugin=v2ray-plugin#x")),
              QStringLiteral("Imported 1 location(s) · 2 links skipped: transport kcp is not supported; "
                             "plugin v2ray-plugin is not supported"));
    // Wrapped, not cut: the reasons are what the user needs to read.
    EXPECT_FALSE(item("toastText")->property("truncated").toBool());
    EXPECT_GE(item("toastText")->property("lineCount").toInt(), 2);
    EXPECT_TRUE(waitUntil([&] { return !item("importField"); }));
    EXPECT_TRUE(locationNames().contains(QStringLiteral("Busan")));
}

// The import field is set in the program's monospace family and the toast in its UI family,
// both asked for by the names startup.h gives the fonts it loads (Theme takes them from C++).
TEST_F(ImportTest, TheFieldAndTheToastAreSetInTheProgramsFamilies)
{
    start(R"({"onboarded":true})");
    openDialog();
    const QFont field = item("importField")->property("font").value<QFont>();
    EXPECT_EQ(field.family(), QString::fromLatin1(ui::kMonoFontFamily));
    // QFont::family() only repeats the name that was asked for; QFontInfo tells which font was
    // matched, so this check fails if the family is not loaded and another one stands in.
    EXPECT_EQ(QFontInfo(field).family(), QString::fromLatin1(ui::kMonoFontFamily));
    EXPECT_TRUE(QFontInfo(field).fixedPitch());
    const QFont toast = item("toastText")->property("font").value<QFont>();
    EXPECT_EQ(toast.family(), QString::fromLatin1(ui::kUiFontFamily));
    EXPECT_EQ(QFontInfo(toast).family(), QString::fromLatin1(ui::kUiFontFamily));
}
