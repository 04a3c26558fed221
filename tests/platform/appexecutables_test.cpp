// Split tunnelling's identifiers resolved to programs on Linux, from a throwaway XDG tree of
// desktop entries and a throwaway PATH of programs, wrappers and links among them.

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;

namespace {

// Sets (or with a null value unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt)
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { m_old ? qputenv(m_name, *m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

const QByteArray kElf("\x7f" "ELF\x02\x01\x01", 7);

class AppExecutablesTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Links resolved, so that a path is the same whichever way it is reported.
    QString base = QFileInfo(root.path()).canonicalFilePath();
    QString home = base + QStringLiteral("/home");
    QString data = base + QStringLiteral("/data");
    QString bin = base + QStringLiteral("/bin");
    QString opt = base + QStringLiteral("/opt");
    ScopedEnv dataHome{"XDG_DATA_HOME", home.toUtf8()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", data.toUtf8()};
    ScopedEnv path{"PATH", (base + QStringLiteral("/empty:") + bin).toUtf8()};
    ScopedEnv flatpakDir{"FLATPAK_USER_DIR", std::nullopt};

    void write(const QString &file, const QByteArray &bytes, bool executable = false)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
        f.write(bytes);
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    void entry(const QString &folder, const QString &file, const QByteArray &body)
    {
        write(folder + QStringLiteral("/applications/") + file, "[Desktop Entry]\n" + body);
    }
    void app(const QString &file, const QByteArray &exec)
    {
        entry(data, file, "Type=Application\nName=" + file.toUtf8() + "\nExec=" + exec + "\n");
    }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        write(bin + QStringLiteral("/plain"), kElf, true);
        write(opt + QStringLiteral("/Real Tool/tool-bin"), kElf, true);
        ASSERT_TRUE(QFile::link(opt + QStringLiteral("/Real Tool/tool-bin"), bin + QStringLiteral("/tool")));
        write(bin + QStringLiteral("/launcher"), "#!/bin/sh\nexec /opt/launcher/launcher-real \"$@\"\n", true);
        write(bin + QStringLiteral("/notexecutable"), kElf);
        for (const char *wrapper : {"env", "sh", "flatpak", "snap"})
            write(bin + QLatin1Char('/') + QLatin1String(wrapper), kElf, true);
        ASSERT_TRUE(QFile::link(bin + QStringLiteral("/sh"), bin + QStringLiteral("/bash")));
        ASSERT_TRUE(QFile::link(bin + QStringLiteral("/snap"), bin + QStringLiteral("/hello")));
        write(opt + QStringLiteral("/with space/prog"), kElf, true);
        write(home + QStringLiteral("/flatpak/app/org.example.Notes/current/active/metadata"),
              "[Application]\nname=org.example.Notes\ncommand=notes-launch\n\n[Context]\nshared=network;\n");

        app(QStringLiteral("plain.desktop"), "plain %U");
        app(QStringLiteral("absolute.desktop"), (QStringLiteral("\"") + opt + QStringLiteral("/with space/prog\" --new-window %u")).toUtf8());
        app(QStringLiteral("linked.desktop"), "tool --file=%f");
        app(QStringLiteral("script.desktop"), "launcher %F");
        app(QStringLiteral("env.desktop"), "env GDK_BACKEND=x11 -u LANG tool %U");
        app(QStringLiteral("envscript.desktop"), "env A=1 launcher");
        app(QStringLiteral("shell.desktop"), "sh -c \"cd /opt/game && GAME=\\\\$HOME/x exec ./game --full\"");
        app(QStringLiteral("shellquoted.desktop"), "bash -lc \"exec 'Game Two' \\\\\"--x\\\\\"\"");
        app(QStringLiteral("bashscript.desktop"), "bash /usr/share/thing/run-thing.sh %f");
        app(QStringLiteral("flatpakcommand.desktop"),
            "flatpak run --branch=stable --arch=x86_64 --command=gnome-maps --file-forwarding org.gnome.Maps @@u %U @@");
        app(QStringLiteral("flatpakmeta.desktop"), "flatpak run org.example.Notes");
        app(QStringLiteral("flatpakunknown.desktop"), "flatpak run org.example.Missing");
        app(QStringLiteral("snaprun.desktop"), "snap run editor.cli");
        app(QStringLiteral("snaplink.desktop"), "hello");
        app(QStringLiteral("missingprogram.desktop"), "not-installed-anywhere %U");
        app(QStringLiteral("notexecutable.desktop"), "notexecutable");
        app(QStringLiteral("relative.desktop"), "./bin/plain");
        app(QStringLiteral("onlycodes.desktop"), "%U %f");
        entry(data, QStringLiteral("noexec.desktop"), "Type=Application\nName=No Exec\nDBusActivatable=true\n");
        entry(data, QStringLiteral("link.desktop"), "Type=Link\nName=Link\nExec=plain\nURL=https://example.invalid\n");
        // An earlier folder decides for the same id, a deleted (Hidden) entry included.
        entry(home, QStringLiteral("overridden.desktop"), "Type=Application\nName=Mine\nExec=tool\n");
        app(QStringLiteral("overridden.desktop"), "plain");
        entry(home, QStringLiteral("deleted.desktop"), "Type=Application\nName=Gone\nExec=plain\nHidden=true\n");
        app(QStringLiteral("deleted.desktop"), "plain");
        // A subfolder's entry: its id carries the folder.
        app(QStringLiteral("vendor/sub.desktop"), "plain");
    }
};

} // namespace

TEST_F(AppExecutablesTest, ResolvesEachIdToWhatItsProgramRunsAs)
{
    const QString plain = bin + QStringLiteral("/plain");
    const QString tool = bin + QStringLiteral("/tool");
    const QString toolBin = opt + QStringLiteral("/Real Tool/tool-bin");
    const struct {
        const char *id;
        QStringList paths;
        QStringList names;
    } cases[] = {
        {"plain", {plain}, {}},
        {"absolute", {opt + QStringLiteral("/with space/prog")}, {}},
        // The path it was found under, and the one the running process reports.
        {"linked", {tool, toolBin}, {}},
        // A script runs as its interpreter: only its name can be told.
        {"script", {}, {"launcher"}},
        // env runs the program in its own place: as if started directly.
        {"env", {tool, toolBin}, {}},
        {"envscript", {}, {"launcher"}},
        {"shell", {}, {"game"}},
        {"shellquoted", {}, {"Game Two"}},
        {"bashscript", {}, {"run-thing.sh"}},
        {"flatpakcommand", {}, {"gnome-maps"}},
        {"flatpakmeta", {}, {"notes-launch"}},
        {"flatpakunknown", {}, {}},
        {"snaprun", {}, {"cli"}},
        {"snaplink", {}, {"hello"}},
        {"missingprogram", {}, {}},
        {"notexecutable", {}, {}},
        {"relative", {}, {}},
        {"onlycodes", {}, {}},
        {"noexec", {}, {}},
        {"link", {}, {}},
        {"overridden", {tool, toolBin}, {}},
        {"deleted", {}, {}},
        {"vendor-sub", {plain}, {}},
        {"no-such-app", {}, {}},
    };
    QStringList ids;
    for (const auto &c : cases)
        ids << QString::fromLatin1(c.id);
    const QList<AppExecutables> resolved = platform::appExecutables(ids);
    ASSERT_EQ(resolved.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(resolved[i].id, ids[i]);
        EXPECT_EQ(resolved[i].paths, c.paths);
        EXPECT_EQ(resolved[i].names, c.names);
        EXPECT_EQ(resolved[i].resolved(), !c.paths.isEmpty() || !c.names.isEmpty());
    }
}

TEST_F(AppExecutablesTest, KeepsTheOrderAndRepeatsOfTheIdsAsked)
{
    const QString plain = bin + QStringLiteral("/plain");
    const QList<AppExecutables> resolved =
        platform::appExecutables({QStringLiteral("no-such-app"), QStringLiteral("plain"), QString(), QStringLiteral("plain")});
    ASSERT_EQ(resolved.size(), 4);
    EXPECT_FALSE(resolved[0].resolved());
    EXPECT_EQ(resolved[1].paths, QStringList{plain});
    EXPECT_FALSE(resolved[2].resolved());
    EXPECT_EQ(resolved[3], resolved[1]);
    EXPECT_TRUE(platform::appExecutables({}).isEmpty());
}
