// Start at login (the real XDG autostart entry under a throwaway XDG_CONFIG_HOME, checked by
// desktop-file-validate), the desktop settings and when notifications show, and the tray's
// menu as the state gives it.

#include "core/failure.h"
#include "core/preferences.h"
#include "desktop/desktop.h"
#include "desktop/traymenu.h"
#include "platform/platform.h"
#include "runtask.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::runTask;

namespace {

// Collects notifications instead of showing them, as "title | body", so a test can check their
// number, order and text.
class RecordingNotifier final : public Notifier {
public:
    void notify(const QString &title, const QString &body) override { shown << (title + QStringLiteral(" | ") + body); }
    QStringList shown;
};

// Sends the autostart entry to a throwaway folder by way of XDG_CONFIG_HOME. TearDown puts the
// variable back, but switches Qt's test mode on whatever it was before.
class StartAtLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entry goes where the desktop looks, not into Qt's test folders.
        QStandardPaths::setTestModeEnabled(false);
        // Has to be read before the next line overwrites it. A null array means the variable was
        // not set, and TearDown then removes it instead of setting it to an empty text.
        m_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        m_config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", m_config);
        QStandardPaths::setTestModeEnabled(true);
    }
    QString entryPath() const { return dir.filePath(QStringLiteral("autostart/velmora.desktop")); }
    // An absent file gives an empty text, so the comparison in the test fails and shows it.
    QString entry() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Returns an empty text if the validator ends with exit code 0, otherwise what it printed, so
    // that comparing with QString() puts its complaints in the test output. The caller has to make
    // sure first that the program is installed.
    static QString validate(const QString &path)
    {
        QProcess process;
        process.start(QStringLiteral("desktop-file-validate"), {path});
        process.waitForFinished(10000);
        return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardOutput());
    }

    QTemporaryDir dir;

private:
    QByteArray m_config;
};

} // namespace

TEST_F(StartAtLogin, WritesTheAutostartEntryAndRemovesIt)
{
    QString error;
    ASSERT_TRUE(platform::setStartAtLogin(true, {QStringLiteral("/usr/bin/velmora"), QStringLiteral("--background")}, &error))
        << error.toStdString();
    // The file is compared as a whole, so the order of the keys and the final line break count
    // too. A command without special characters stays unquoted.
    EXPECT_EQ(entry(), QStringLiteral("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Velmora\n"
                                      "Comment=Start Velmora in the background\n"
                                      "Exec=/usr/bin/velmora --background\n"
                                      "Icon=velmora\n"
                                      "Terminal=false\n"
                                      "X-GNOME-Autostart-enabled=true\n"));
    // Written again it stays one entry; removed twice is no failure.
    ASSERT_TRUE(platform::setStartAtLogin(true, {QStringLiteral("/usr/bin/velmora"), QStringLiteral("--background")}, &error));
    // Switching off needs no command, hence the empty list.
    ASSERT_TRUE(platform::setStartAtLogin(false, {}, &error));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_TRUE(platform::setStartAtLogin(false, {}, &error));
}

TEST_F(StartAtLogin, QuotesProgramPathsAsTheExecKeyDemands)
{
    // The validator is optional: without it the Exec line is still compared with the expected
    // text.
    const bool haveValidator = !QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty();
    struct Case {
        QString program;
        QString exec; // as the file holds it
    };
    // Two layers of escaping follow each other. Quoting puts a backslash before a dollar sign, a
    // double quote or a backslash, then the string format of the file doubles those backslashes:
    // one backslash in a path becomes two, then four. A percent sign is doubled because a single
    // one starts a field code, and needs no quotes. A space or an apostrophe needs only the
    // quotes.
    const Case cases[] = {
        {"/opt/velmora/velmora", "/opt/velmora/velmora --background"},
        {"/home/ann/My Apps/velmora", R"("/home/ann/My Apps/velmora" --background)"},
        {"/home/ann/100%/velmora", "/home/ann/100%%/velmora --background"},
        {"/home/ann/$HOME/velmora", R"("/home/ann/\\$HOME/velmora" --background)"},
        {"/home/ann/a\"b/velmora", R"("/home/ann/a\\"b/velmora" --background)"},
        {"/home/ann/back\\slash/velmora", R"("/home/ann/back\\\\slash/velmora" --background)"},
        {"/home/ann/it's/velmora", R"("/home/ann/it's/velmora" --background)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QString error;
        ASSERT_TRUE(platform::setStartAtLogin(true, {c.program, QStringLiteral("--background")}, &error));
        // The line breaks on both sides make the match cover the whole line, so anything extra
        // after the command would fail.
        EXPECT_TRUE(entry().contains(QStringLiteral("\nExec=") + c.exec + QStringLiteral("\n"))) << entry().toStdString();
        if (haveValidator) {
            EXPECT_EQ(validate(entryPath()), QString());
        }
    }
}

TEST_F(StartAtLogin, AFolderThatCannotBeWrittenIsAFailureWithItsReason)
{
    // A file where the autostart folder should be.
    QFile blocker(dir.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(platform::setStartAtLogin(true, {QStringLiteral("/usr/bin/velmora")}, &error));
    // Only the presence of a reason is checked, not its wording.
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// Drives Desktop with a callback that records or refuses the registration and a notifier that
// collects. The settings file and the notifier outlast open(), so calling it again acts as a
// restart of the program.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void open()
    {
        // Desktop goes first, because it was handed a raw pointer to the preferences that the next
        // line replaces.
        desktop.reset();
        prefs = runTask(Preferences::open(dir.filePath(QStringLiteral("preferences.json"))));
        desktop = std::make_unique<Desktop>(
            [this](bool enabled, QString *error) {
                // A refusal gives its reason through the pointer and leaves registered as it was.
                if (refuse) {
                    *error = QStringLiteral("Permission denied");
                    return false;
                }
                registered = enabled;
                return true;
            },
            notifier);
        desktop->restore(prefs.get());
    }

    QTemporaryDir dir;
    // Declared before desktop and therefore destroyed after it, which keeps the raw pointer given
    // to restore valid.
    std::unique_ptr<Preferences> prefs;
    // Made once per test and shared, so the list of shown notifications carries on across open().
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<Desktop> desktop;
    bool refuse = false;
    bool registered = false;
};

} // namespace

TEST_F(DesktopTest, SettingsStartAsDocumentedAndSurviveARestart)
{
    // There is no settings file yet, so these are the defaults.
    EXPECT_FALSE(desktop->startAtLogin());
    EXPECT_FALSE(desktop->connectOnStart());
    EXPECT_TRUE(desktop->keepInTray());
    EXPECT_TRUE(desktop->notifications());

    // The result tells whether the value changed, which is why setting notifications to false a
    // second time gives false further down.
    EXPECT_TRUE(runTask(desktop->setStartAtLogin(true)));
    EXPECT_TRUE(registered);
    EXPECT_TRUE(runTask(desktop->setConnectOnStart(true)));
    EXPECT_TRUE(runTask(desktop->setKeepInTray(false)));
    EXPECT_TRUE(runTask(desktop->setNotifications(false)));
    EXPECT_FALSE(runTask(desktop->setNotifications(false))); // unchanged

    // Desktop and Preferences are both made anew, so only what reached the file can show below.
    open();
    EXPECT_TRUE(desktop->startAtLogin());
    EXPECT_TRUE(desktop->connectOnStart());
    EXPECT_FALSE(desktop->keepInTray());
    EXPECT_FALSE(desktop->notifications());
}

TEST_F(DesktopTest, ARefusedStartAtLoginChangesNothing)
{
    refuse = true;
    try {
        runTask(desktop->setStartAtLogin(true));
        // FAIL returns from the test, so the checks after the catch run only if a Failure was
        // thrown.
        FAIL() << "no failure";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Could not change the start at login: Permission denied"));
    }
    EXPECT_FALSE(desktop->startAtLogin());
    // The check before this covers the running object; after reopening, the same check covers the
    // file.
    open();
    EXPECT_FALSE(desktop->startAtLogin());
}

TEST_F(DesktopTest, NotificationsShowOnlyWhileTheWindowIsNotInFrontAndTheyAreOn)
{
    // Goes through without a call to setWindowActive, so a new Desktop counts the window as not in
    // front.
    EXPECT_TRUE(desktop->notify(QStringLiteral("A"), QStringLiteral("shown")));
    desktop->setWindowActive(true);
    EXPECT_FALSE(desktop->notify(QStringLiteral("B"), QStringLiteral("window in front")));
    // The window leaves the front again, so that the switched-off setting is the only thing
    // holding back the next one.
    desktop->setWindowActive(false);
    runTask(desktop->setNotifications(false));
    EXPECT_FALSE(desktop->notify(QStringLiteral("C"), QStringLiteral("switched off")));
    // The return values and the recorder must agree: the two that gave false never reached the
    // notifier.
    EXPECT_EQ(notifier->shown, QStringList{QStringLiteral("A | shown")});
}

TEST_F(DesktopTest, ClosingIntoTheTrayIsToldOnceEver)
{
    EXPECT_FALSE(desktop->closesToTray()); // no tray yet
    desktop->setTrayAvailable(true);
    EXPECT_TRUE(desktop->closesToTray());
    runTask(desktop->closedToTray());
    runTask(desktop->closedToTray());
    // ASSERT and not EXPECT, because first() below needs a list that is not empty.
    ASSERT_EQ(notifier->shown.size(), 1);
    EXPECT_TRUE(notifier->shown.first().startsWith(QStringLiteral("Velmora is still running | ")));
    // The notifier is kept, so a count still at 1 means the new Desktop stayed silent, and it can
    // know that only from the settings file.
    open();
    desktop->setTrayAvailable(true);
    runTask(desktop->closedToTray());
    EXPECT_EQ(notifier->shown.size(), 1);
    // The tray is still available at this point, so the answer below comes from the setting alone.
    runTask(desktop->setKeepInTray(false));
    EXPECT_FALSE(desktop->closesToTray());
}

namespace {
// Turns the menu tree into lines that can be compared as a list: labels stand in brackets, a
// submenu ends in " >" with its children two spaces deeper, and an action shows its text and [id].
// Only checkable actions get a mark, so a plain action and an unchecked one look different.
QStringList describe(const QList<TrayEntry> &entries)
{
    QStringList lines;
    for (const TrayEntry &entry : entries) {
        switch (entry.kind) {
        case TrayEntry::Kind::Separator:
            lines << QStringLiteral("---");
            break;
        case TrayEntry::Kind::Label:
            lines << QStringLiteral("(%1)").arg(entry.text);
            break;
        case TrayEntry::Kind::Submenu:
            lines << entry.text + QStringLiteral(" >");
            for (const QString &line : describe(entry.children))
                lines << QStringLiteral("  ") + line;
            break;
        case TrayEntry::Kind::Action:
            lines << QStringLiteral("%1%2 [%3]")
                         .arg(entry.checkable ? (entry.checked ? QStringLiteral("(x) ") : QStringLiteral("( ) ")) : QString(),
                              entry.text, entry.id);
            break;
        }
    }
    return lines;
}
} // namespace

TEST(TrayMenu, FollowsTheStatusTheLocationAndTheMode)
{
    // Status, selectedId and proxyMode keep their defaults, which must read as not connected,
    // Smart Location and Smart Routing.
    TrayState state;
    state.locations = {{QStringLiteral("tokyo"), QStringLiteral("Tokyo")}, {QStringLiteral("hk"), QStringLiteral("Hong Kong")}};
    state.selectedName = QStringLiteral("Smart Location");
    // An id carries its argument after a colon, as in location:hk; location without one stands for
    // Smart Location.
    EXPECT_EQ(describe(trayMenu(state)), (QStringList{"(Not connected · Smart Location)",
                                                      "Connect [toggle]",
                                                      "---",
                                                      "Location >",
                                                      "  (x) Smart Location [location]",
                                                      "  ( ) Tokyo [location:tokyo]",
                                                      "  ( ) Hong Kong [location:hk]",
                                                      "Proxy Mode >",
                                                      "  (x) Smart Routing [mode:smart]",
                                                      "  ( ) Secure Mode [mode:secure]",
                                                      "---",
                                                      "Open Velmora [open]",
                                                      "Quit [quit]"}));
    EXPECT_EQ(trayToolTip(state), QStringLiteral("Velmora · Not connected · Smart Location"));

    struct Case {
        VpnStatus status;
        QString label;
        QString toggle;
    };
    // The toggle already reads "Disconnect" while connecting, and after an error it is back to
    // "Connect".
    const Case cases[] = {
        {VpnStatus::Connecting, "(Connecting… · Hong Kong)", "Disconnect [toggle]"},
        {VpnStatus::Connected, "(Connected · Hong Kong)", "Disconnect [toggle]"},
        {VpnStatus::Error, "(Connection failed · Hong Kong)", "Connect [toggle]"},
    };
    // Id and name are separate fields, so both are set to keep the check mark and the label on the
    // same location.
    state.selectedId = QStringLiteral("hk");
    state.selectedName = QStringLiteral("Hong Kong");
    state.proxyMode = ProxyMode::Secure;
    for (const Case &c : cases) {
        state.status = c.status;
        const QStringList menu = describe(trayMenu(state));
        // The positions follow the full listing above: 0 the label, 1 the toggle, 4 Smart
        // Location, 6 Hong Kong, 9 Secure Mode. A new entry higher up in the menu shifts them.
        EXPECT_EQ(menu[0], c.label);
        EXPECT_EQ(menu[1], c.toggle);
        EXPECT_EQ(menu[4], QStringLiteral("  ( ) Smart Location [location]"));
        EXPECT_EQ(menu[6], QStringLiteral("  (x) Hong Kong [location:hk]"));
        EXPECT_EQ(menu[9], QStringLiteral("  (x) Secure Mode [mode:secure]"));
    }
}
