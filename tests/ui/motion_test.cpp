// Reduced motion follows the desktop's real setting (GNOME's enable-animations, in GSettings'
// keyfile backend under a throwaway XDG_CONFIG_HOME): known from the first value a screen
// binds, followed while Velmora runs, pinned by VELMORA_REDUCED_MOTION, and the default
// (animations on) on a machine without that setting.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

class Probe {
public:
    explicit Probe(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                lines << QString::fromUtf8(m_buffer.left(end));
                m_buffer.remove(0, end + 1);
            }
        });
        m_process.start(qEnvironmentVariable("VELMORA_MOTION_PROBE"), {});
    }
    ~Probe() { stop(); }

    // The first `count` lines, waiting for them at most 20 s.
    QStringList waitForLines(int count)
    {
        // Fewer when it ended or hung: the caller's comparison shows what came.
        if (!QTest::qWaitFor([&] { return lines.size() >= count || m_process.state() == QProcess::NotRunning; }, 20000))
            return lines;
        return lines.mid(0, count);
    }
    // Closes its input, which ends it; its exit code (-1 when it crashed or hung).
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray errors() { return m_process.readAllStandardError(); }

    QStringList lines;

private:
    QProcess m_process;
    QByteArray m_buffer;
};

class MotionTest : public ::testing::Test {
protected:
    QTemporaryDir config;
    QTemporaryDir data; // no schemas at all, unless a case puts some there

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "no gsettings";
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELMORA_REDUCED_MOTION"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        return env;
    }

    // The desktop's settings tool, as a user's settings panel would change the value.
    void gsettings(const QStringList &arguments, QProcessEnvironment env = {})
    {
        if (env.isEmpty())
            env = environment();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("gsettings"), arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    void setAnimations(bool enabled)
    {
        gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                   enabled ? QStringLiteral("true") : QStringLiteral("false")});
    }

    // A compiled schema folder holding only `xml`.
    QString compiledSchemas(const QByteArray &xml)
    {
        const QString dir = data.filePath(QStringLiteral("schemas-%1").arg(++m_schemaFolders));
        QDir().mkpath(dir);
        QFile file(QDir(dir).filePath(QStringLiteral("test.gschema.xml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml);
        file.close();
        QProcess compile;
        compile.start(QStringLiteral("glib-compile-schemas"), {dir});
        EXPECT_TRUE(compile.waitForFinished(10000));
        EXPECT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
        EXPECT_TRUE(QFile::exists(QDir(dir).filePath(QStringLiteral("gschemas.compiled"))));
        return dir;
    }

private:
    int m_schemaFolders = 0;
};

} // namespace

// The first value a screen binds is already the desktop's: no animation runs before a later
// answer corrects it.
TEST_F(MotionTest, TheFirstValueIsTheDesktops)
{
    struct Case {
        const char *name;
        const char *animations; // as set before the start; null: never set (the default)
        const char *pinned;     // VELMORA_REDUCED_MOTION; null: unset
        const char *expected;
    };
    const Case cases[] = {
        {"never set", nullptr, nullptr, "reduced 0"},
        {"animations off", "false", nullptr, "reduced 1"},
        {"animations on", "true", nullptr, "reduced 0"},
        {"pinned reduced over animations on", "true", "1", "reduced 1"},
        {"pinned full motion over animations off", "false", "0", "reduced 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gsettings({QStringLiteral("reset"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
        if (c.animations)
            setAnimations(QByteArray(c.animations) == "true");
        QProcessEnvironment env = environment();
        if (c.pinned)
            env.insert(QStringLiteral("VELMORA_REDUCED_MOTION"), QString::fromLatin1(c.pinned));
        Probe probe(env);
        EXPECT_EQ(probe.waitForLines(1), QStringList{QString::fromLatin1(c.expected)}) << probe.errors().toStdString();
        EXPECT_EQ(probe.stop(), 0);
    }
}

// Switching animations off and on in the desktop's settings changes the value in the running
// application, whether the settings tool or another program writes the setting.
TEST_F(MotionTest, FollowsTheDesktopWhileRunning)
{
    setAnimations(true);
    Probe probe(environment());
    QProcessEnvironment pinnedEnv = environment();
    pinnedEnv.insert(QStringLiteral("VELMORA_REDUCED_MOTION"), QStringLiteral("0"));
    Probe pinned(pinnedEnv);
    ASSERT_EQ(probe.waitForLines(1), QStringList{QStringLiteral("reduced 0")}) << probe.errors().toStdString();
    ASSERT_EQ(pinned.waitForLines(1), QStringList{QStringLiteral("reduced 0")}) << pinned.errors().toStdString();

    setAnimations(false);
    EXPECT_EQ(probe.waitForLines(2).value(1), QStringLiteral("reduced 1"));

    // The keyfile written directly, as a program without GSettings would.
    QFile keyfile(QDir(config.path()).filePath(QStringLiteral("glib-2.0/settings/keyfile")));
    ASSERT_TRUE(keyfile.exists());
    QSaveFile rewrite(keyfile.fileName());
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly));
    rewrite.write("[org/gnome/desktop/interface]\nenable-animations=true\n");
    ASSERT_TRUE(rewrite.commit());
    EXPECT_EQ(probe.waitForLines(3).value(2), QStringLiteral("reduced 0"));

    // A value pinned for tests and pictures stays as it is.
    setAnimations(false);
    EXPECT_EQ(probe.waitForLines(4).value(3), QStringLiteral("reduced 1"));
    QTest::qWait(300);
    EXPECT_EQ(pinned.lines, QStringList{QStringLiteral("reduced 0")});

    EXPECT_EQ(probe.lines.size(), 4) << probe.lines.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(probe.stop(), 0);
    EXPECT_EQ(pinned.stop(), 0);
}

// Where the desktop has no such setting, animations run (the default), and nothing ends the
// process: GSettings aborts a program that opens a schema which is not installed.
TEST_F(MotionTest, WithoutTheSettingAnimationsRun)
{
    const QByteArray otherSchema = R"(<schemalist>
  <schema id="org.example.other" path="/org/example/other/">
    <key name="enable-animations" type="b"><default>false</default></key>
  </schema>
</schemalist>)";
    const QByteArray withoutTheKey = R"(<schemalist>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="gtk-theme" type="s"><default>'Adwaita'</default></key>
  </schema>
</schemalist>)";
    const QByteArray otherType = R"(<schemalist>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="enable-animations" type="s"><default>'false'</default></key>
  </schema>
</schemalist>)";
    struct Case {
        const char *name;
        QString schemaDir; // GSETTINGS_SCHEMA_DIR; empty: none, and no schemas anywhere
    };
    const Case cases[] = {
        {"no schemas installed", QString()},
        {"only other schemas", compiledSchemas(otherSchema)},
        {"the schema without the key", compiledSchemas(withoutTheKey)},
        {"the key of another type", compiledSchemas(otherType)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = environment();
        // The system's schemas are found through the data folders: none of them here.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), data.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.remove(QStringLiteral("GSETTINGS_SCHEMA_DIR"));
        if (!c.schemaDir.isEmpty())
            env.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), c.schemaDir);
        Probe probe(env);
        EXPECT_EQ(probe.waitForLines(1), QStringList{QStringLiteral("reduced 0")}) << probe.errors().toStdString();
        EXPECT_EQ(probe.stop(), 0) << probe.errors().toStdString();
    }
}
