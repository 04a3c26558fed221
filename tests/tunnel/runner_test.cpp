// The runner against a stand-in sing-box (fake-singbox.sh) for exact output and exit timing.

#include "core/failure.h"
#include "core/json.h"
#include "platform/platform.h"
#include "runtask.h"
#include "tunnel/singboxrunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::runTask;
using velmora::test::waitUntil;

namespace {

// Runs a real SingBoxRunner in a temporary folder against a scripted program, so that its effects
// can be read from outside: its state and signals, the files in its working folder, the live
// processes and the counters its callbacks raise. A test picks the script's behaviour with fake(),
// starts through startFailure() and then compares these. Destroying a runner does not end its
// process, and several tests use that to play a closed window followed by a new launch, with a
// second runner on the same folder. TearDown() therefore stops what the current runner holds and
// then kills the processes noted in `left`.
class RunnerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int resets = 0;
    bool proxyIsOurs = false; // what the desktop's proxy setting answers
    int proxyQueries = 0;
    // The log as its owner keeps it: the lines since the last start.
    QString output;
    // Members are initialised in declaration order and destroyed in reverse. make() needs `dir`,
    // and its callbacks write to `output` and the counters, so `runner` stays declared after all
    // of them: it is built once they exist and is gone before they are.
    std::unique_ptr<SingBoxRunner> runner = make(QStringLiteral("work"));

    // Builds a runner on `folder` inside the temporary directory without starting anything.
    // Runners made with the same folder name share one working folder, which is how a later launch
    // is played. The rule files are written with their own names as content, so a test can tell
    // that the right asset was copied into the working folder.
    std::unique_ptr<SingBoxRunner> make(const QString &folder, QString executable = qEnvironmentVariable("VELMORA_FAKE_SINGBOX"))
    {
        QDir().mkpath(dir.filePath(QStringLiteral("assets/rules")));
        for (const char *name : {"geosite-cn.srs", "geoip-cn.srs"}) {
            QFile f(dir.filePath(QStringLiteral("assets/rules/") + QLatin1String(name)));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("rule set ") + name);
        }
        SingBoxRunner::Setup setup;
        setup.workingFolder = dir.filePath(folder);
        setup.executable = executable;
        setup.assetsFolder = dir.filePath(QStringLiteral("assets"));
        // Both proxy callbacks touch no real desktop setting: they count the call, and the second
        // answers with whatever the test last put in `proxyIsOurs`. The counts survive a change of
        // runner, so tests zero them right before the step they measure.
        setup.resetSystemProxy = [this]() -> QCoro::Task<> {
            ++resets;
            co_return;
        };
        setup.systemProxyIsOurs = [this]() -> QCoro::Task<bool> {
            ++proxyQueries;
            co_return proxyIsOurs;
        };
        // Short limits keep the slow cases quick: a program that reports nothing fails its start
        // after 1.5 s, and one that ignores the request to end is given 0.4 s.
        setup.startLimit = 1500ms;
        setup.stopLimit = 400ms;
        auto made = std::make_unique<SingBoxRunner>(setup);
        // The connections end with the runner that sends the signals, yet `output` outlives it.
        // Lines of an earlier runner stay there until a later one emits outputCleared.
        QObject::connect(made.get(), &SingBoxRunner::lineReceived, [this](const QString &line) { output += line + u'\n'; });
        QObject::connect(made.get(), &SingBoxRunner::outputCleared, [this] { output.clear(); });
        return made;
    }
    // The variable is copied into a process when it is launched, so this has to be called before
    // the start it is meant for. Changing it later leaves running processes as they are.
    void fake(const char *behaviour) { qputenv("FAKE_SINGBOX", behaviour); }
    QString workFile(const char *name) const { return QDir(runner->setup().workingFolder).filePath(QLatin1String(name)); }
    // Gives 0 when the file is missing or holds no number, so 0 means that no process is named.
    // Check for it before passing the result to kill(), where 0 addresses the caller's own process
    // group.
    qint64 pidFromFile() const
    {
        QFile file(workFile("sing-box.pid"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
    }
    // Turns a start into a comparable string: empty when it succeeded, else the message of the
    // Failure thrown. Other exception types pass through and fail the test. The configuration text
    // is fixed, and tests compare config.json and an adopted run's configText with it.
    QString startFailure(DesktopNet mode = DesktopNet::Tun)
    {
        try {
            runTask(runner->start(QStringLiteral("{\"log\":{}}"), mode));
        } catch (const Failure &failure) {
            return failure.message();
        }
        return {};
    }
    // A sing-box started in `mode` and left running, as a window closed while connected leaves
    // it; `runner` is then a new one on the same folder, as at the next launch. Its id.
    qint64 leaveRunning(DesktopNet mode, const char *behaviour = "chatty")
    {
        fake(behaviour);
        EXPECT_EQ(startFailure(mode), QString());
        const qint64 pid = pidFromFile();
        // Noted before `runner` is replaced, while it is still the one that started the process,
        // so that TearDown() can find the process even if the test fails halfway or moves on to
        // another folder.
        left.append({pid, runner->configPath()});
        // The new runner is constructed first, and the assignment then destroys the old one.
        // make() joins its argument to the temporary directory, hence the bare folder name here.
        runner = make(QFileInfo(runner->setup().workingFolder).fileName());
        return pid;
    }
    // Asks about the id together with the configuration path, since an id alone could by now
    // belong to an unrelated process.
    bool runs(qint64 pid) const { return platform::isProcessRunningWith(pid, runner->configPath()); }
    QByteArray readWorkFile(const char *name) const
    {
        QFile file(workFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    Json runRecord() const
    {
        const QByteArray text = readWorkFile("sing-box.run.json");
        // With exceptions switched off, a missing, empty or cut file yields a discarded value.
        // is_object() is then false, and the test reports that instead of ending in a parse error.
        return Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    }
    void TearDown() override
    {
        runTask(runner->stop());
        // Each entry is checked against its own configuration path, because a test may have gone
        // through several folders. The check comes before the kill so that an id reused since then
        // is not hit.
        for (const auto &[pid, config] : left) {
            if (platform::isProcessRunningWith(pid, config))
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    QList<std::pair<qint64, QString>> left; // processes left running, stopped at the end if still there
};

} // namespace

TEST_F(RunnerTest, StartsWritesTheFolderAndKeepsAnEarlierErrorLine)
{
    fake("error-then-started");
    EXPECT_EQ(startFailure(), QString());
    EXPECT_EQ(runner->state(), RunnerState::Running);
    // The error line came before the line that reports the start. It must not fail the start, yet
    // it stays readable as the last error afterwards.
    EXPECT_EQ(runner->lastError(), "ERROR[0000] dns: exchange failed");
    EXPECT_TRUE(output.contains("sing-box started"));

    const QString config = runner->configPath();
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\"log\":{}}");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(config).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for anybody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the configuration holds credentials";
    QFile rules(QDir(runner->setup().workingFolder).filePath(QStringLiteral("rules/geoip-cn.srs")));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    EXPECT_EQ(rules.readAll(), "rule set geoip-cn.srs");

    // Both streams land in one file, which only the user may read and which the next start
    // empties: nothing of an earlier run is read as this one's.
    const QString log = workFile("sing-box.log");
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the output names the servers in use";
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(logFile.readAll(), "ERROR[0000] dns: exchange failed\nINFO[0000] sing-box started (0.01s)\n");
    fake("started");
    // This start comes without a stop in between, so the runner has to end the process it still
    // holds before launching the next one.
    EXPECT_EQ(startFailure(), QString());
    EXPECT_FALSE(output.contains("ERROR")) << "a start begins a new log: " << output.toStdString();
    EXPECT_EQ(runner->lastError(), "");

    runTask(runner->stop());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    // One reset comes from the second start ending the first process, the other from the explicit
    // stop.
    EXPECT_EQ(resets, 2);
    EXPECT_FALSE(QFile::exists(log)) << "a clean stop removes the output";
}

TEST_F(RunnerTest, StartFailuresSayWhy)
{
    struct Case {
        const char *behaviour;
        const char *message;
    };
    // The coloured variant expects the same text as the plain one, so colour codes must be gone
    // from the message. An exit code appears in the message when it is not zero: exit3 gives "with
    // code 3", exit0 just "sing-box exited".
    const Case cases[] = {
        {"fatal", "FATAL[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use"},
        {"fatal-coloured", "FATAL[0000] start service: initialize inbound: listen tcp 127.0.0.1:20780: address already in use"},
        {"exit0", "sing-box exited"},
        {"exit3", "sing-box exited with code 3"},
        {"silent", "Timed out starting sing-box"},
    };
    // All cases share one runner, which also shows that a failed start leaves it fit for the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.behaviour);
        fake(c.behaviour);
        EXPECT_EQ(startFailure(), QString::fromUtf8(c.message));
        EXPECT_EQ(runner->state(), RunnerState::Stopped);
    }
    EXPECT_EQ(resets, 1) << "only the timed-out process was held and stopped";
}

TEST_F(RunnerTest, AMissingProgramFailsToLaunchAndCheckReadyNamesThePath)
{
    runner = make(QStringLiteral("work"), dir.filePath(QStringLiteral("no/such/sing-box")));
    // The message is not compared, just required to be there. The exact wording with the path is
    // expected from checkReady(), which answers false and leaves its reason in lastError().
    EXPECT_FALSE(startFailure().isEmpty());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    EXPECT_FALSE(runTask(runner->checkReady()));
    EXPECT_EQ(runner->lastError(), "sing-box not found at " + dir.filePath(QStringLiteral("no/such/sing-box")));
}

TEST_F(RunnerTest, AProcessThatDiesOnItsOwnIsNoticedAndALocalProxyIsResetAtOnce)
{
    for (const DesktopNet mode : {DesktopNet::Tun, DesktopNet::SystemProxy}) {
        resets = 0;
        fake("dies-later");
        // Set up before the start, so that a process dying soon after it reports success cannot be
        // missed.
        QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
        EXPECT_EQ(startFailure(mode), QString());
        ASSERT_TRUE(waitUntil([&] { return died.count() == 1; }));
        EXPECT_EQ(died.first().first().toInt(), 2);
        EXPECT_EQ(runner->state(), RunnerState::Stopped);
        EXPECT_EQ(runner->lastError(), "sing-box exited with code 2");
        // The reset may finish after the signal, hence the wait. In Tun mode the expected count is
        // 0 and the wait ends at once, so the comparison after stop() is what would show an
        // unwanted reset.
        EXPECT_TRUE(waitUntil([&] { return resets == (mode == DesktopNet::SystemProxy ? 1 : 0); }));
        runTask(runner->stop()); // nothing held: no reset
        EXPECT_EQ(resets, mode == DesktopNet::SystemProxy ? 1 : 0);
    }
}

TEST_F(RunnerTest, StopWithoutAProcessDoesNothingAndAStubbornOneIsKilled)
{
    runTask(runner->stop());
    EXPECT_EQ(resets, 0);

    fake("stubborn");
    EXPECT_EQ(startFailure(), QString());
    // The script does not end when asked, so stop() has to wait out the 400 ms stop limit and then
    // kill it. It still counts as an ordinary stop, with its one proxy reset.
    runTask(runner->stop());
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
    EXPECT_EQ(resets, 1);
}

TEST_F(RunnerTest, OutputIsSplitAndDecodedAndAFloodArrivesWhole)
{
    fake("split");
    QStringList lines;
    QObject::connect(runner.get(), &SingBoxRunner::lineReceived, [&](const QString &line) { lines << line; });
    EXPECT_EQ(startFailure(), QString());
    // A byte that is not valid UTF-8 becomes U+FFFD and the rest of its line is kept. The escape
    // takes exactly four hexadecimal digits, so the "e" of "end" is not swallowed by it. The list
    // is complete as soon as the start returns.
    EXPECT_EQ(lines, (QStringList{"one", "two", "three", "café \uFFFDend", "sing-box started"}));

    fake("flood");
    EXPECT_EQ(startFailure(), QString());
    // The start has cleared `output`, so the size counts this run alone. Finding the started line
    // at the very end shows that the whole flood before it was delivered by the time start()
    // returned.
    EXPECT_GT(output.size(), 60000);
    EXPECT_TRUE(output.endsWith("INFO[0000] sing-box started\n"));
}

TEST_F(RunnerTest, CancellingAPendingStartFailsIt)
{
    fake("silent");
    auto starting = runner->start(QStringLiteral("{}"), DesktopNet::Tun);
    // The start is already under way before anything awaits it. Waiting for the process makes sure
    // that stop() interrupts a launch in progress and does not find an idle runner.
    ASSERT_TRUE(waitUntil([&] { return runner->hasProcess(); }));
    runTask(runner->stop());
    EXPECT_THROW(runTask(std::move(starting)), Failure);
    EXPECT_EQ(runner->state(), RunnerState::Stopped);
}

TEST_F(RunnerTest, ASingBoxLeftByAnEarlierVelmoraKeepsLoggingAndIsStoppedBeforeTheNextStart)
{
    fake("chatty");
    EXPECT_EQ(startFailure(), QString());
    const qint64 pid = pidFromFile();
    // Guards the probes below: kill(0, 0) asks about the caller's own process group and would
    // succeed without any sing-box.
    ASSERT_GT(pid, 0);
    const QString log = workFile("sing-box.log");

    runner.reset(); // the window closed while connected: sing-box keeps running
    // Signal 0 delivers nothing; the call just reports whether the process exists.
    ASSERT_EQ(::kill(pid_t(pid), 0), 0);
    // Its output goes to the file, not to pipes that die with this process (a write to a
    // pipe without reader kills sing-box).
    for (const char *fd : {"1", "2"})
        EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(QLatin1String(fd))), log) << "fd " << fd;
    const qint64 size = QFileInfo(log).size();
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(log).size() > size; })) << "it keeps logging";

    // This runner did not start the old process and has to discover it through the shared folder.
    runner = make(QStringLiteral("work"));
    fake("started");
    EXPECT_EQ(startFailure(), QString());
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; })) << "the old process is gone";
    EXPECT_FALSE(output.contains("inbound connection")) << "the old process's lines are not this run's";
}

TEST_F(RunnerTest, AtStartAProxyLeftPointingAtADeadSingBoxIsResetAndNothingElse)
{
    struct Case {
        const char *name;
        bool proxyIsOurs;
        const char *leftRunning; // a sing-box left by an earlier Velmora: none, alive, dead
        int resets;
    };
    // A reset is due when the proxy is ours and no live sing-box serves it. Either condition alone
    // is not enough, which the third and the last two rows show.
    const Case cases[] = {
        {"ours, nothing left", true, "none", 1},
        {"ours, the one left has died", true, "dead", 1},
        {"ours, the one left still serves it", true, "alive", 0},
        {"elsewhere", false, "none", 0},
        {"elsewhere, the one left has died", false, "dead", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runner = make(QStringLiteral("work"));
        // Removes what the previous pass left behind, so that the "none" rows really begin without
        // a named process.
        QFile::remove(workFile("sing-box.pid"));
        qint64 pid = 0;
        if (QByteArray(c.leftRunning) != "none") {
            fake("started");
            ASSERT_EQ(startFailure(), QString());
            pid = pidFromFile();
            runner.reset();
            if (QByteArray(c.leftRunning) == "dead") {
                ::kill(pid_t(pid), SIGKILL); // as when it wrote into a pipe nobody read
                // Spelt out by hand because `runner` is empty at this point and cannot be asked
                // for its configPath().
                const QString config = QDir(dir.filePath(QStringLiteral("work"))).filePath(QStringLiteral("config.json"));
                ASSERT_TRUE(waitUntil([&] { return !platform::isProcessRunningWith(pid, config); }));
            }
            runner = make(QStringLiteral("work"));
        }
        // Zeroed after the preparation, so that the count covers resetSystemProxyLeftBehind()
        // alone.
        resets = 0;
        proxyIsOurs = c.proxyIsOurs;
        runTask(runner->resetSystemProxyLeftBehind());
        EXPECT_EQ(resets, c.resets);
        if (pid > 0 && QByteArray(c.leftRunning) == "alive") {
            EXPECT_EQ(::kill(pid_t(pid), 0), 0) << "a working tunnel is left alone";
            ::kill(pid_t(pid), SIGTERM);
        }
    }

    // While this Velmora holds a sing-box the proxy is its own: not even asked.
    fake("started");
    ASSERT_EQ(startFailure(), QString());
    resets = proxyQueries = 0;
    proxyIsOurs = true;
    runTask(runner->resetSystemProxyLeftBehind());
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(proxyQueries, 0);
}

// The process id file cannot be trusted: another Velmora with the same folder may have
// removed or rewritten it. A sing-box running our configuration in our folder is stopped at
// start whatever the file says; a sing-box of another folder, and a process the file names
// that is no sing-box of ours, are left alone.
TEST_F(RunnerTest, ASingBoxOfOurFolderIsStoppedAtStartWhateverTheProcessIdFileSays)
{
    // Starts the program directly with a run command for the given folder, bypassing the runner.
    // No process id file or run record is written for it, so its command line is what ties it to
    // the folder.
    const auto standIn = [&](const QString &folder) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(qEnvironmentVariable("VELMORA_FAKE_SINGBOX"));
        process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), QDir(folder).filePath(QStringLiteral("config.json")),
                               QStringLiteral("-D"), folder, QStringLiteral("--disable-color")});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start();
        EXPECT_TRUE(process->waitForStarted());
        return process;
    };
    const QString work = runner->setup().workingFolder;
    const QString config = runner->configPath();
    struct Case {
        const char *name;
        const char *pidFile; // "none", "garbage", "other" (a live process that is not sing-box)
    };
    const Case cases[] = {{"no process id file", "none"}, {"garbage in it", "garbage"}, {"another process in it", "other"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake("chatty");
        QDir().mkpath(work);
        auto stale = standIn(work);
        // Same program and same form of arguments, but another folder: it shows that the runner
        // matches on the folder and not on the program name.
        auto elsewhere = standIn(dir.filePath(QStringLiteral("elsewhere")));
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(other.waitForStarted());
        QFile::remove(workFile("sing-box.pid"));
        if (QByteArray(c.pidFile) != "none") {
            QFile file(workFile("sing-box.pid"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(c.pidFile) == "garbage" ? QByteArray("x\n") : QByteArray::number(other.processId()));
        }

        fake("started");
        EXPECT_EQ(startFailure(), QString());
        EXPECT_TRUE(waitUntil([&] { return !platform::isProcessRunningWith(stale->processId(), config); })) << "still running";
        EXPECT_NE(pidFromFile(), stale->processId());
        EXPECT_TRUE(platform::isProcessRunningWith(pidFromFile(), config)) << "the file names the new sing-box";
        const QString elsewhereConfig = QDir(dir.filePath(QStringLiteral("elsewhere"))).filePath(QStringLiteral("config.json"));
        EXPECT_TRUE(platform::isProcessRunningWith(elsewhere->processId(), elsewhereConfig));
        EXPECT_EQ(other.state(), QProcess::Running);
        runTask(runner->stop());
        for (QProcess *process : {stale.get(), elsewhere.get(), &other}) {
            // Ends whatever still runs before the QProcess objects are destroyed. For the stale
            // one, already stopped by the runner, this does nothing.
            process->kill();
            process->waitForFinished();
        }
    }
}

TEST_F(RunnerTest, AStartRecordsItsRunBesideTheProcessIdFileUntilTheRunEnds)
{
    for (const bool diesOnItsOwn : {false, true}) {
        SCOPED_TRACE(diesOnItsOwn ? "dies on its own" : "stopped");
        fake(diesOnItsOwn ? "dies-later" : "started");
        QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
        // The two clock readings enclose the start, so the recorded time can be checked as a range
        // without knowing the exact moment.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        ASSERT_EQ(startFailure(DesktopNet::SystemProxy), QString());
        const QDateTime after = QDateTime::currentDateTimeUtc();

        const Json record = runRecord();
        ASSERT_TRUE(record.is_object()) << readWorkFile("sing-box.run.json").toStdString();
        EXPECT_EQ(record.value("pid", qint64(0)), pidFromFile());
        EXPECT_EQ(record.value("mode", ""), "systemProxy");
        const QString startedAt = toQString(record.value("startedAt", ""));
        // The form is fixed to UTC with three digits of milliseconds, such as
        // 2025-03-01T08:15:42.318Z. The milliseconds matter to the range check below: a time cut
        // to whole seconds could fall before `before`.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")).match(startedAt).hasMatch())
            << startedAt.toStdString();
        const QDateTime at = QDateTime::fromString(startedAt, Qt::ISODateWithMs);
        EXPECT_TRUE(before <= at && at <= after) << startedAt.toStdString();

        // Both ways for a run to end must remove both files; otherwise the next launch would find
        // a run that is over.
        if (diesOnItsOwn)
            ASSERT_TRUE(waitUntil([&] { return died.count() == 1; }));
        else
            runTask(runner->stop());
        EXPECT_FALSE(QFile::exists(workFile("sing-box.run.json")));
        EXPECT_FALSE(QFile::exists(workFile("sing-box.pid")));
    }
}

TEST_F(RunnerTest, ASingBoxLeftRunningIsAdoptedFollowedAndItsDeathNoticed)
{
    for (const DesktopNet mode : {DesktopNet::Tun, DesktopNet::SystemProxy}) {
        SCOPED_TRACE(enumName(mode).toStdString());
        runner = make(QStringLiteral("work-") + enumName(mode));
        resets = 0;
        const qint64 pid = leaveRunning(mode);
        // Read before the adoption, so that the adopted start time is compared with what the first
        // runner wrote.
        const Json record = runRecord();
        // Attached after leaveRunning(), which replaces the runner; a spy on the earlier one would
        // see nothing of the adoption.
        QSignalSpy cleared(runner.get(), &SingBoxRunner::outputCleared);

        const auto adopted = runTask(runner->adopt());
        ASSERT_TRUE(adopted);
        EXPECT_EQ(adopted->pid, pid);
        EXPECT_EQ(adopted->mode, mode);
        EXPECT_EQ(adopted->startedAt.timeSpec(), Qt::UTC);
        EXPECT_EQ(adopted->startedAt.toString(Qt::ISODateWithMs), toQString(record.value("startedAt", "")));
        EXPECT_EQ(adopted->configText, "{\"log\":{}}");
        EXPECT_EQ(runner->state(), RunnerState::Running);
        EXPECT_EQ(cleared.count(), 1);
        EXPECT_FALSE(runTask(runner->adopt())) << "one held already";

        // What it prints from now on reaches the log, whole lines only; what it printed for the
        // earlier Velmora does not.
        ASSERT_TRUE(waitUntil([&] { return output.count(u'\n') >= 3; }));
        EXPECT_FALSE(output.contains("sing-box started"));
        // Adoption begins reading in the middle of a log that is still growing. A line picked up
        // halfway would lack this prefix and fail here.
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith("INFO[0000] inbound/mixed[proxy-in]: inbound connection ")) << line.toStdString();

        // The window closes again: it keeps running, and the next launch adopts it again.
        runner = make(QStringLiteral("work-") + enumName(mode));
        ASSERT_TRUE(runs(pid));
        const auto again = runTask(runner->adopt());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pid, pid);
        // The start time is that of the original launch, and a second adoption must not move it.
        EXPECT_EQ(again->startedAt, adopted->startedAt);
        ASSERT_TRUE(waitUntil([&] { return output.contains("inbound connection"); }));

        QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return died.count() == 1; }));
        // For a process the runner started itself the signal carries the exit code, 2 in the test
        // above. For an adopted one it carries -1, and lastError() quotes the last log line in
        // place of a code.
        EXPECT_EQ(died.first().first().toInt(), -1);
        EXPECT_EQ(runner->state(), RunnerState::Stopped);
        EXPECT_TRUE(runner->lastError().startsWith("sing-box stopped: INFO[0000] inbound/mixed[proxy-in]: inbound connection "))
            << runner->lastError().toStdString();
        // The log goes too, so the line quoted in lastError() must have been read before the file
        // was removed.
        for (const char *name : {"sing-box.pid", "sing-box.run.json", "sing-box.log"})
            EXPECT_FALSE(QFile::exists(workFile(name))) << name;
        EXPECT_TRUE(waitUntil([&] { return resets == (mode == DesktopNet::SystemProxy ? 1 : 0); }));
        runTask(runner->stop()); // nothing held any more: nothing done
        EXPECT_EQ(resets, mode == DesktopNet::SystemProxy ? 1 : 0);
    }
}

TEST_F(RunnerTest, AnAdoptedSingBoxIsEndedByStopAndByTheNextStart)
{
    struct Case {
        const char *name;
        const char *behaviour;
        bool startAgain; // else stop
    };
    const Case cases[] = {
        {"stopped", "chatty", false},
        {"stopped, deaf to terminate", "stubborn", false},
        {"a new start", "chatty", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a folder of its own, for example "a new start" becomes "a-new-start", so
        // that no case meets the processes or files of another.
        runner = make(QString::fromUtf8(c.name).replace(u' ', u'-'));
        const qint64 pid = leaveRunning(DesktopNet::SystemProxy, c.behaviour);
        ASSERT_TRUE(runTask(runner->adopt()));
        QSignalSpy died(runner.get(), &SingBoxRunner::stoppedOnItsOwn);
        resets = 0;

        if (c.startAgain) {
            fake("started");
            // The adopted run was in system proxy mode and this one is in Tun mode, so a record
            // left over from the old run would show in the `mode` check below.
            EXPECT_EQ(startFailure(DesktopNet::Tun), QString());
            EXPECT_EQ(runner->state(), RunnerState::Running);
            EXPECT_NE(pidFromFile(), pid);
            EXPECT_EQ(runRecord().value("pid", qint64(0)), pidFromFile());
            EXPECT_EQ(runRecord().value("mode", ""), "tun");
        } else {
            runTask(runner->stop());
            EXPECT_EQ(runner->state(), RunnerState::Stopped);
            for (const char *name : {"sing-box.pid", "sing-box.run.json", "sing-box.log"})
                EXPECT_FALSE(QFile::exists(workFile(name))) << name;
        }
        EXPECT_FALSE(runs(pid)) << "the adopted process is gone";
        EXPECT_EQ(resets, 1) << "its system proxy is reset as for a run of ours";
        // Delivers events still queued, so that a late stoppedOnItsOwn is counted before the
        // comparison with 0.
        QCoreApplication::processEvents();
        EXPECT_EQ(died.count(), 0) << "asked to end, it did not stop on its own";
    }
}

// Without a live sing-box of this folder that its record and process id file both name,
// nothing is taken and nothing changes; one left running without a readable record is still
// stopped by the next start.
TEST_F(RunnerTest, NothingToAdoptLeavesEverythingAsItWas)
{
    struct Case {
        const char *name;
        const char *left;   // "none", "alive", "dead"
        const char *record; // "keep", "" (removed), or the text to write ($pid: the one left; $other: a live process not sing-box)
    };
    // Where the process is alive, its process id file stays correct and just the record is spoilt,
    // one field or the whole text at a time. Each such row shows that the id file alone is not
    // enough for an adoption.
    const Case cases[] = {
        {"nothing ran", "none", "keep"},
        {"its process has died", "dead", "keep"},
        {"no record, as an older Velmora leaves", "alive", ""},
        {"a cut record", "alive", "{\"startedAt\":\"2025-03-01T08:15:42.318Z\",\"mo"},
        {"an unknown mode", "alive", "{\"startedAt\":\"2025-03-01T08:15:42.318Z\",\"mode\":\"warp\",\"pid\":$pid}"},
        {"an unreadable start time", "alive", "{\"startedAt\":\"yesterday\",\"mode\":\"tun\",\"pid\":$pid}"},
        {"another process in the record", "alive", "{\"startedAt\":\"2025-03-01T08:15:42.318Z\",\"mode\":\"tun\",\"pid\":$other}"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runner = make(QStringLiteral("nothing-%1").arg(++i));
        qint64 pid = 0;
        if (QByteArray(c.left) != "none")
            pid = leaveRunning(DesktopNet::SystemProxy);
        if (QByteArray(c.left) == "dead") {
            ::kill(pid_t(pid), SIGKILL);
            ASSERT_TRUE(waitUntil([&] { return !runs(pid); }));
        }
        if (QByteArray(c.record) != "keep") {
            QFile::remove(workFile("sing-box.run.json"));
            // An empty text leaves the record removed. Otherwise the placeholders are filled in:
            // $pid with the process left running, $other with this test program, which is alive
            // but is no sing-box.
            if (*c.record) {
                QFile file(workFile("sing-box.run.json"));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(c.record)
                               .replace("$pid", QByteArray::number(pid))
                               .replace("$other", QByteArray::number(QCoreApplication::applicationPid())));
            }
        }
        // A missing file reads as empty bytes, so the comparison after adopt() also notices a file
        // that was created where there was none.
        const QByteArray recordBefore = readWorkFile("sing-box.run.json");
        const QByteArray pidFileBefore = readWorkFile("sing-box.pid");
        QSignalSpy cleared(runner.get(), &SingBoxRunner::outputCleared);

        EXPECT_FALSE(runTask(runner->adopt()));
        EXPECT_EQ(runner->state(), RunnerState::Stopped);
        // The owner's log must survive a refused adoption, so no clearing may be announced.
        EXPECT_EQ(cleared.count(), 0);
        EXPECT_EQ(readWorkFile("sing-box.run.json"), recordBefore);
        EXPECT_EQ(readWorkFile("sing-box.pid"), pidFileBefore);
        if (QByteArray(c.left) == "alive") {
            EXPECT_TRUE(runs(pid)) << "left alone";
            fake("started");
            EXPECT_EQ(startFailure(), QString());
            EXPECT_FALSE(runs(pid)) << "stopped by the next start";
        }
        runTask(runner->stop());
    }

    // This runner holds a sing-box of its own: nothing taken, its own run untouched.
    fake("started");
    ASSERT_EQ(startFailure(), QString());
    // Kept to show that the refused adoption neither replaced nor ended the process this runner
    // started.
    const qint64 own = pidFromFile();
    EXPECT_FALSE(runTask(runner->adopt()));
    EXPECT_EQ(runner->state(), RunnerState::Running);
    EXPECT_EQ(pidFromFile(), own);
    EXPECT_TRUE(runs(own));
}
