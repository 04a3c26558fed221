// The installed applications on Linux, read from a throwaway XDG tree of desktop entries and
// icons, hostile files among them.

#include "platform/platform.h"
#include "runtask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

using namespace velmora;
using velmora::test::runTask;

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedEnv() { m_old ? qputenv(m_name, *m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

class AppListTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString home = root.filePath(QStringLiteral("home"));
    QString data = root.filePath(QStringLiteral("data"));     // the first of XDG_DATA_DIRS
    QString later = root.filePath(QStringLiteral("later"));   // the second
    ScopedEnv homeEnv{"HOME", root.filePath(QStringLiteral("user")).toUtf8()};
    ScopedEnv dataHome{"XDG_DATA_HOME", home.toUtf8()};
    // A relative folder is not valid there and is skipped.
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (data + QStringLiteral(":relative/share:") + later).toUtf8()};

    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }
    void entry(const QString &folder, const QString &file, const QByteArray &body)
    {
        write(folder + QStringLiteral("/applications/") + file, "[Desktop Entry]\n" + body);
    }
    void icon(const QString &folder, const QString &sizeAndName, const QByteArray &bytes)
    {
        write(folder + QStringLiteral("/icons/hicolor/") + sizeAndName, bytes);
    }

    void SetUp() override
    {
        // Earlier folders win for the same desktop file id, whatever the earlier file says.
        entry(home, QStringLiteral("dup.desktop"), "Type=Application\nName=Home Copy\n");
        entry(data, QStringLiteral("dup.desktop"), "Type=Application\nName=System Copy\n");
        entry(home, QStringLiteral("removed.desktop"), "Type=Application\nName=Removed\nHidden=true\n");
        entry(data, QStringLiteral("removed.desktop"), "Type=Application\nName=Still There\n");
        entry(data, QStringLiteral("nodisplay.desktop"), "Type=Application\nName=Helper\nNoDisplay=true\n");
        entry(data, QStringLiteral("link.desktop"), "Type=Link\nName=A Link\nURL=https://example.invalid\n");
        entry(data, QStringLiteral("noname.desktop"), "Type=Application\nExec=true\n");
        entry(data, QStringLiteral("notype.desktop"), "Name=No Type\n");
        write(data + QStringLiteral("/applications/nogroup.desktop"), "Type=Application\nName=No Group\n");
        write(data + QStringLiteral("/applications/other-group-first.desktop"),
              "# comment\n[Desktop Action New]\nName=Wrong\n\n[Desktop Entry]\nType=Application\nName=Right\n");
        entry(data, QStringLiteral("actions.desktop"), "Type=Application\nName=Main\n[Desktop Action x]\nName=Action\nNoDisplay=true\n");
        entry(data, QStringLiteral("settings.desktop"), "Type=Application\nName=Display Settings\nCategories=GNOME;Settings;\n");
        entry(data, QStringLiteral("monitor.desktop"), "Type=Application\nName=System Monitor\nCategories=System;Monitor;\n");
        entry(data, QStringLiteral("panel.desktop"), "Type=Application\nName=Panel\nOnlyShowIn=GNOME;\n");
        entry(data, QStringLiteral("player.desktop"), "Type=Application\nName=Player\nCategories=AudioVideo;Player;\n");
        entry(data, QStringLiteral("kde4/sub.desktop"), "Type=Application\nName=Sub\n");
        entry(data, QStringLiteral("escaped.desktop"), "Type=Application\nName = Two\\sWords\\\\ \n");
        entry(data, QStringLiteral("latin1.desktop"), "Type=Application\nName=Caf\xe9\n");
        entry(later, QStringLiteral("later.desktop"), "Type=Application\nName=From Later\n");
        entry(data, QStringLiteral("not-desktop.txt"), "Type=Application\nName=Text File\n");
        // A huge file: its start is read, the rest ignored.
        entry(data, QStringLiteral("huge.desktop"), "Type=Application\nName=Huge\n" + QByteArray("X-Junk=aaaaaaaaaaaaaaaa\n").repeated(200000));
        // A line cut at the bound is dropped, not read half.
        entry(data, QStringLiteral("hugeline.desktop"), "Type=Application\nName=" + QByteArray(2 * 1024 * 1024, 'a') + "\n");
        // A FIFO under a desktop file's name would block a read forever.
        QDir().mkpath(data + QStringLiteral("/applications"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(data + QStringLiteral("/applications/fifo.desktop")).constData(), 0600), 0);

        // Icons: 48 px PNG preferred over 32 px and SVG; SVG over other sizes; other sizes;
        // pixmaps last; absolute paths; files too large or not images are left out.
        entry(data, QStringLiteral("pref.desktop"), "Type=Application\nName=Pref\nIcon=pref\n");
        icon(data, QStringLiteral("32x32/apps/pref.png"), kPng + "32");
        icon(data, QStringLiteral("scalable/apps/pref.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>");
        icon(later, QStringLiteral("48x48/apps/pref.png"), kPng + "48-later");
        entry(data, QStringLiteral("vector.desktop"), "Type=Application\nName=Vector\nIcon=vector.svg\n");
        icon(data, QStringLiteral("32x32/apps/vector.png"), kPng + "32");
        icon(data, QStringLiteral("scalable/apps/vector.svg"), "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>");
        entry(data, QStringLiteral("small.desktop"), "Type=Application\nName=Small\nIcon=small\n");
        icon(data, QStringLiteral("16x16/apps/small.png"), kPng + "16");
        icon(data, QStringLiteral("128x128/apps/small.png"), kPng + "128");
        entry(data, QStringLiteral("pixmap.desktop"), "Type=Application\nName=Pixmap\nIcon=pixmap\n");
        write(later + QStringLiteral("/pixmaps/pixmap.xpm"), "/* XPM */\nstatic char *x[] = {};\n");
        entry(home, QStringLiteral("absolute.desktop"), ("Type=Application\nName=Absolute\nIcon=" + root.filePath(QStringLiteral("a.png"))).toUtf8());
        write(root.filePath(QStringLiteral("a.png")), kPng + "absolute");
        entry(data, QStringLiteral("bigicon.desktop"), "Type=Application\nName=Big Icon\nIcon=bigicon\n");
        icon(data, QStringLiteral("48x48/apps/bigicon.png"), kPng + QByteArray(300 * 1024, 'x'));
        entry(data, QStringLiteral("notimage.desktop"), "Type=Application\nName=Not Image\nIcon=notimage\n");
        icon(data, QStringLiteral("48x48/apps/notimage.png"), "just text");
        entry(data, QStringLiteral("missingicon.desktop"), "Type=Application\nName=Missing Icon\nIcon=nowhere\n");
        entry(data, QStringLiteral("climb.desktop"), "Type=Application\nName=Climb\nIcon=../../a\n");
    }

    static const AppRecord *find(const QList<AppRecord> &apps, const char *package)
    {
        for (const AppRecord &app : apps) {
            if (app.package == QLatin1String(package))
                return &app;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(AppListTest, ListsTheDesktopsApplicationsAsItsMenusWould)
{
    const QList<AppRecord> all = runTask(platform::appList(true));
    const QList<AppRecord> some = runTask(platform::appList(false));
    const struct {
        const char *package;
        const char *name; // nullptr: not listed
        bool system = false;
    } cases[] = {
        {"dup", "Home Copy"},
        {"removed", nullptr},
        {"nodisplay", nullptr},
        {"link", nullptr},
        {"noname", nullptr},
        {"notype", nullptr},
        {"nogroup", nullptr},
        {"other-group-first", "Right"},
        {"actions", "Main"},
        {"settings", "Display Settings", true},
        {"monitor", "System Monitor", true},
        {"panel", "Panel", true},
        {"player", "Player"},
        {"kde4-sub", "Sub"},
        {"escaped", "Two Words\\"},
        {"latin1", "Caf\xef\xbf\xbd"},
        {"later", "From Later"},
        {"not-desktop", nullptr},
        {"huge", "Huge"},
        {"hugeline", nullptr},
        {"fifo", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.package);
        const AppRecord *withSystem = find(all, c.package);
        const AppRecord *without = find(some, c.package);
        if (!c.name) {
            EXPECT_FALSE(withSystem);
            EXPECT_FALSE(without);
            continue;
        }
        ASSERT_TRUE(withSystem);
        EXPECT_EQ(withSystem->name, QString::fromUtf8(c.name));
        EXPECT_EQ(withSystem->system, c.system);
        EXPECT_EQ(without != nullptr, !c.system) << "system apps only when asked for";
    }
}

TEST_F(AppListTest, FindsEachIconWhereTheDesktopWouldAndReadsItsBytes)
{
    const QList<AppRecord> apps = runTask(platform::appList(false));
    const struct {
        const char *package;
        QByteArray icon;
    } cases[] = {
        {"pref", kPng + "48-later"},
        {"vector", "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"small", kPng + "128"},
        {"pixmap", "/* XPM */\nstatic char *x[] = {};\n"},
        {"absolute", kPng + "absolute"},
        {"bigicon", {}},
        {"notimage", {}},
        {"missingicon", {}},
        {"climb", {}},
        {"player", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.package);
        const AppRecord *app = find(apps, c.package);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->icon, c.icon);
    }
}

TEST_F(AppListTest, ListsByNameWhateverTheCaseAndSkipsWhatIsNotThere)
{
    entry(home, QStringLiteral("lower.desktop"), "Type=Application\nName=aardvark\n");
    const QList<AppRecord> apps = runTask(platform::appList(false));
    ASSERT_GE(apps.size(), 3);
    EXPECT_EQ(apps[0].name, QStringLiteral("aardvark"));
    EXPECT_EQ(apps[1].name, QStringLiteral("Absolute"));
    for (qsizetype i = 1; i < apps.size(); ++i)
        EXPECT_LE(apps[i - 1].name.compare(apps[i].name, Qt::CaseInsensitive), 0) << apps[i].name.toStdString();

    // No folders at all: an empty list, not a failure.
    ScopedEnv emptyHome("XDG_DATA_HOME", root.filePath(QStringLiteral("none")).toUtf8());
    ScopedEnv emptyDirs("XDG_DATA_DIRS", root.filePath(QStringLiteral("none2")).toUtf8());
    EXPECT_TRUE(runTask(platform::appList(true)).isEmpty());
}
