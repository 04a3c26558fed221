// One Velmora per user, with the real executables: two windows, a window and
// velmora-cli connect either way round, and a lock left by a process that died. Each test has
// its own home and runtime folder; connects use the local proxy, settings in memory, and
// no sing-box (or the stand-in), so nothing reaches the machine's network settings.

#include "instance/singleinstance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>

using velmora::instance::Kind;
using velmora::instance::SingleInstance;

namespace {

const char kRefusedCli[] = "velmora-cli connect: Velmora is already running (the window); quit it first\n";
const char kRefusedWindow[] = "velmora: velmora-cli connect is already running; stop it first (Ctrl-C in its terminal)\n";
const char kSecondCli[] = "velmora-cli connect: velmora-cli connect is already running; stop it first (Ctrl-C in its terminal)\n";
const char kFrontWindow[] = "velmora: Velmora is already running; its window was brought to the front\n";

bool waitUntil(const std::function<bool()> &done, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// One user: a throwaway home, settings and state folders, and a runtime folder of its own.
struct User {
    QTemporaryDir dir;
    QString runtime = dir.filePath(QStringLiteral("run"));
    bool withRuntime = true;

    User() { QDir().mkdir(runtime), QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    QString lockFile() const { return QDir(runtime).filePath(QStringLiteral("velmora.lock")); }
    QString socketFile() const { return QDir(runtime).filePath(QStringLiteral("velmora.socket")); }

    QProcessEnvironment environment(const QStringList &extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QStringList entries = QStringList{
            QStringLiteral("HOME=") + dir.filePath(QStringLiteral("home")),
            QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config")),
            QStringLiteral("XDG_STATE_HOME=") + dir.filePath(QStringLiteral("state")),
            QStringLiteral("XDG_RUNTIME_DIR=") + (withRuntime ? runtime : QString()),
            QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("GSETTINGS_BACKEND=memory"),
            QStringLiteral("VELMORA_FORCE_PROXY=1"),
            QStringLiteral("VELMORA_REDUCED_MOTION=1"),
            QStringLiteral("VELMORA_STARTUP_TRACE=1"),
            QStringLiteral("ZENTREL_SINGBOX=") + dir.filePath(QStringLiteral("no-sing-box")),
        } + extra;
        for (const QString &entry : entries)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        return env;
    }
};

// A velmora or velmora-cli process of `user`, its output collected as it comes.
class Process {
public:
    Process(const User &user, const char *program, const QStringList &args, const QStringList &extraEnvironment = {})
    {
        m_process.setProcessEnvironment(user.environment(extraEnvironment));
        m_process.start(qEnvironmentVariable("VELMORA_BIN_DIR") + u'/' + QLatin1String(program), args);
    }
    ~Process()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits until standard error holds a line starting with `prefix`.
    bool waitForErr(const QByteArray &prefix, int limitMs = 30000)
    {
        return waitUntil([&] {
            read();
            return m_err.startsWith(prefix) || m_err.contains("\n" + prefix);
        }, limitMs);
    }
    bool waitForOut(const QByteArray &prefix, int limitMs = 30000)
    {
        return waitUntil([&] {
            read();
            return m_out.startsWith(prefix) || m_out.contains("\n" + prefix);
        }, limitMs);
    }
    // Its exit code, or -1 when it did not end normally in time.
    int waitForExit(int limitMs = 30000)
    {
        const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, limitMs);
        read();
        return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Waits until standard error holds `count` lines starting with `prefix`.
    bool waitForErrCount(const QByteArray &prefix, int count, int limitMs = 30000)
    {
        return waitUntil([&] {
            read();
            int found = 0;
            for (const QByteArray &line : m_err.split('\n'))
                found += line.startsWith(prefix) ? 1 : 0;
            return found >= count;
        }, limitMs);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // What Velmora itself said on standard error: its lines that start with "velmora" (not
    // the start-up trace, nor what Qt or a sanitizer may add).
    std::string messages()
    {
        read();
        QByteArray kept;
        for (const QByteArray &line : m_err.split('\n'))
            if (line.startsWith("velmora"))
                kept += line + '\n';
        return kept.toStdString();
    }
    const QByteArray &out() { read(); return m_out; }
    const QByteArray &err() { read(); return m_err; }
    qint64 pid() const { return m_process.processId(); }

private:
    void read()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

const QStringList kFirstFrameOnly{QStringLiteral("VELMORA_EXIT_AFTER_FIRST_FRAME=1")};

// A window that runs until the test ends it, past its start.
std::unique_ptr<Process> runningWindow(const User &user, const QStringList &args = {})
{
    auto window = std::make_unique<Process>(user, "velmora", args);
    EXPECT_TRUE(window->waitForErr("startup shown")) << window->err().toStdString();
    return window;
}

// A window that ends after its first frame: it started, and printed "first-frame ...".
void expectWindowStarts(const User &user)
{
    Process window(user, "velmora", {}, kFirstFrameOnly);
    EXPECT_EQ(window.waitForExit(), 0) << window.err().toStdString();
    EXPECT_TRUE(window.out().startsWith("first-frame rss_kb=")) << window.out().toStdString() << window.err().toStdString();
    EXPECT_EQ(window.messages(), "");
}

// velmora-cli connect goes on to the profile and its connection (which fails: no servers,
// or no sing-box).
void expectConnectProceeds(const User &user)
{
    Process connect(user, "velmora-cli", {QStringLiteral("connect")});
    EXPECT_EQ(connect.waitForExit(), 1);
    EXPECT_TRUE(connect.out().startsWith("status disconnected\n")) << connect.out().toStdString() << connect.err().toStdString();
    EXPECT_FALSE(connect.err().contains("already running")) << connect.err().toStdString();
}

} // namespace

// The first window comes to the front for each later launch, also one started at login in
// the background; each later one ends at once, with 0, before it made a view of its own.
TEST(OneVelmora, ASecondWindowBringsTheFirstToTheFrontAndEnds)
{
    for (const QStringList &firstArgs : {QStringList{}, QStringList{QStringLiteral("--background")}}) {
        SCOPED_TRACE(firstArgs.join(u' ').toStdString());
        User user;
        auto first = runningWindow(user, firstArgs);
        ASSERT_TRUE(QFile::exists(user.lockFile()));
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            Process second(user, "velmora", {});
            EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
            EXPECT_EQ(second.messages(), kFrontWindow);
            EXPECT_FALSE(second.err().contains("startup view")) << "the second launch built a window";
            EXPECT_TRUE(first->waitForErrCount("startup activated ", launch)) << first->err().toStdString();
        }
        EXPECT_TRUE(first->running());
        EXPECT_EQ(first->messages(), "");
    }
}

// A second launch while the first still starts (its screens loading, restore running): the
// request is not lost, the first comes to the front once it is ready, also when it was
// started at login and would otherwise stay in the background.
TEST(OneVelmora, ASecondWindowDuringTheFirstsStartIsNotLost)
{
    User user;
    Process first(user, "velmora", {QStringLiteral("--background")});
    ASSERT_TRUE(first.waitForErr("startup view")) << first.err().toStdString(); // the lock is taken
    Process second(user, "velmora", {});
    EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
    EXPECT_EQ(second.messages(), kFrontWindow);
    EXPECT_TRUE(first.waitForErr("startup activated ")) << first.err().toStdString();
    EXPECT_TRUE(first.waitForErr("startup shown")) << first.err().toStdString();
}

// While the window runs, velmora-cli connect refuses before it does anything (no status
// line: it never restored a profile, let alone connected); the other commands still work.
TEST(OneVelmora, ConnectRefusesWhileTheWindowRuns)
{
    User user;
    auto window = runningWindow(user);
    for (int attempt = 0; attempt < 2; ++attempt) {
        Process connect(user, "velmora-cli", {QStringLiteral("connect"), QStringLiteral("--mode"), QStringLiteral("secure")});
        EXPECT_EQ(connect.waitForExit(), 1);
        EXPECT_EQ(connect.messages(), kRefusedCli);
        EXPECT_EQ(connect.out().toStdString(), "");
    }
    const struct {
        QStringList args;
        QByteArray out;
    } others[] = {
        {{QStringLiteral("rule"), QStringLiteral("normalize"), QStringLiteral("domain"), QStringLiteral("WWW.Example.ORG.")}, "www.example.org\n"},
        {{QStringLiteral("--version")}, "velmora-cli "},
        {{QStringLiteral("split")}, "bypass\n"},
    };
    for (const auto &other : others) {
        SCOPED_TRACE(other.args.join(u' ').toStdString());
        Process cli(user, "velmora-cli", other.args);
        EXPECT_EQ(cli.waitForExit(), 0) << cli.err().toStdString();
        EXPECT_TRUE(cli.out().startsWith(other.out)) << cli.out().toStdString();
    }
    EXPECT_TRUE(window->running());
    EXPECT_EQ(window->err().count("startup activated "), 0) << "a refused connect raised the window";
}

// While velmora-cli connect holds the tunnel (the stand-in sing-box, connected), a window
// cannot bring a terminal forward: it says what runs and ends with 1. So does a second
// connect. Once the connect has stopped, a window starts.
TEST(OneVelmora, AWindowRefusesWhileConnectRuns)
{
    User user;
    QFile links(user.dir.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("trojan://pw@127.0.0.1:9#Tokyo 1\n");
    links.close();
    Process connect(user, "velmora-cli",
                {QStringLiteral("connect"), QStringLiteral("--import"), links.fileName(), QStringLiteral("--mode"), QStringLiteral("secure"),
                 QStringLiteral("--check-url"), QStringLiteral("http://127.0.0.1:9/generate_204")},
                {QStringLiteral("ZENTREL_SINGBOX=") + qEnvironmentVariable("VELMORA_FAKE_SINGBOX"), QStringLiteral("FAKE_SINGBOX=started")});
    ASSERT_TRUE(connect.waitForOut("status connected")) << connect.out().toStdString() << connect.err().toStdString();

    Process window(user, "velmora", {}, kFirstFrameOnly);
    EXPECT_EQ(window.waitForExit(), 1);
    EXPECT_EQ(window.messages(), kRefusedWindow);
    EXPECT_EQ(window.out().toStdString(), "") << "the refused window drew a frame";

    Process second(user, "velmora-cli", {QStringLiteral("connect")});
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_EQ(second.messages(), kSecondCli);
    EXPECT_EQ(second.out().toStdString(), "");

    EXPECT_TRUE(connect.running());
    EXPECT_FALSE(connect.out().mid(connect.out().indexOf("status connected")).contains("status disconnected"))
        << "a refused launch disturbed the tunnel:\n" << connect.out().toStdString();
    connect.signal(SIGTERM);
    EXPECT_EQ(connect.waitForExit(), 0) << connect.out().toStdString();
    EXPECT_FALSE(QFile::exists(user.lockFile())) << "a clean exit leaves no lock";
    expectWindowStarts(user);
}

// A lock whose process is gone (killed, or a file naming a process that does not run
// Velmora) never blocks the next start, nor does the socket file left beside it.
TEST(OneVelmora, ALockLeftByAProcessThatDiedDoesNotBlock)
{
    {
        SCOPED_TRACE("window killed with SIGKILL");
        User user;
        auto window = runningWindow(user);
        window->signal(SIGKILL);
        EXPECT_EQ(window->waitForExit(), -1);
        ASSERT_TRUE(QFile::exists(user.lockFile()));
        ASSERT_TRUE(QFile::exists(user.socketFile()));
        expectWindowStarts(user);
        expectConnectProceeds(user);
    }
    // Process ids written into the lock as QLockFile writes it: id, program, host name.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(5000));
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    QProcess other; // alive, but not Velmora: the id was reused
    other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(other.waitForStarted(5000));
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char *name;
        QByteArray lock;
    } cases[] = {
        {"a process that ended", QByteArray::number(endedPid) + "\nvelmora\n" + host + '\n'},
        {"a live process of another program", QByteArray::number(other.processId()) + "\nvelmora-cli\n" + host + '\n'},
        {"no process at all (cut short)", ""},
        {"no process at all (garbage)", "0\nvelmora\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        User user;
        QFile lock(user.lockFile());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(c.lock);
        lock.close();
        QFile socket(user.socketFile()); // in the way of the server
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
        socket.close();
        for (const char *program : {"velmora", "velmora-cli"}) {
            SCOPED_TRACE(program);
            if (QByteArray(program) == "velmora") {
                expectWindowStarts(user);
                continue;
            }
            expectConnectProceeds(user);
        }
    }
    other.kill();
    other.waitForFinished(5000);
}

// The running side tested without any window: this test process holds the lock. A window
// launched then asks it to come to the front (and ends with 0) when it is a window, and is
// refused when it is velmora-cli connect. A holder that never answers is still named.
TEST(OneVelmora, TheHolderAnswersByItsKind)
{
    {
        User user;
        SingleInstance holder(Kind::Window, user.lockFile(), user.socketFile());
        ASSERT_EQ(holder.claim(), velmora::instance::Claim::Claimed) << holder.error().toStdString();
        int activations = 0;
        QObject::connect(&holder, &SingleInstance::activationRequested, [&activations] { ++activations; });
        // A window runs for days: its lock is old, and still not stale.
        QFile lock(user.lockFile());
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        lock.close();
        Process window(user, "velmora", {});
        EXPECT_EQ(window.waitForExit(), 0);
        EXPECT_EQ(window.messages(), kFrontWindow);
        EXPECT_EQ(activations, 1);
        Process connect(user, "velmora-cli", {QStringLiteral("connect")});
        EXPECT_EQ(connect.waitForExit(), 1);
        EXPECT_EQ(connect.messages(), kRefusedCli);
        EXPECT_EQ(activations, 1) << "a connect raised the window";
    }
    {
        User user;
        SingleInstance holder(Kind::Cli, user.lockFile(), user.socketFile());
        ASSERT_EQ(holder.claim(), velmora::instance::Claim::Claimed);
        int activations = 0;
        QObject::connect(&holder, &SingleInstance::activationRequested, [&activations] { ++activations; });
        Process window(user, "velmora", {});
        EXPECT_EQ(window.waitForExit(), 1);
        EXPECT_EQ(window.messages(), kRefusedWindow);
        EXPECT_EQ(activations, 0);
    }
    {
        User user;
        QLockFile lock(user.lockFile()); // held, with no server to answer
        ASSERT_TRUE(lock.tryLock(0));
        Process connect(user, "velmora-cli", {QStringLiteral("connect")});
        EXPECT_EQ(connect.waitForExit(), 1);
        EXPECT_EQ(connect.messages(), QStringLiteral("velmora-cli connect: Velmora is already running (process %1) and does not answer; quit it first\n")
                                     .arg(QCoreApplication::applicationPid())
                                     .toStdString());
    }
}

// The local server is open to this user only, and sits in the runtime folder; without a
// runtime folder the lock and the server move to Velmora's working folder.
TEST(OneVelmora, TheServerIsPrivateAndFollowsTheRuntimeFolder)
{
    User user;
    auto window = runningWindow(user);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(user.socketFile()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << "group or others may connect: mode " << std::oct << (info.st_mode & 0777);

    User without;
    without.withRuntime = false;
    auto other = runningWindow(without);
    const QString working = without.dir.filePath(QStringLiteral("state/Velmora"));
    EXPECT_TRUE(QFile::exists(working + QStringLiteral("/velmora.lock")));
    EXPECT_TRUE(QFile::exists(working + QStringLiteral("/velmora.socket")));
    EXPECT_FALSE(QFile::exists(without.lockFile()));
    Process connect(without, "velmora-cli", {QStringLiteral("connect")});
    EXPECT_EQ(connect.waitForExit(), 1);
    EXPECT_EQ(connect.messages(), kRefusedCli);
    EXPECT_EQ(other->messages(), "");
}
