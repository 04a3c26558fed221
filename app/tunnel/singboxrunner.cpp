#include "tunnel/singboxrunner.h"

#include "core/spawn.h"

#include "core/boundedjson.h"
#include "core/failure.h"
#include "platform/platform.h"

#include <QCoroProcess>
#include <QPointer>
#include <QTimer>
#include <QtDebug>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <vector>

namespace velmora {

using namespace std::chrono_literals;

namespace {
const QString kStarted = QStringLiteral("sing-box started");
// How often the output file is read besides the file system's notifications: often while a
// start waits for its line (where notifications are late, as on Windows), rarely after.
constexpr auto kPollWhileStarting = 100ms;
constexpr auto kPollWhileRunning = 1000ms;
constexpr auto kPollAdopted = 1000ms; // whether an adopted process lives, where it cannot be watched
constexpr auto kPollStopping = 50ms;
const char *const kRuleSets[] = {"geosite-cn.srs", "geoip-cn.srs"};
// See ~SingBoxRunner. Never destroyed, so what it holds stays reachable to the very end.
std::vector<QProcess *> &leftRunning()
{
    static auto *processes = new std::vector<QProcess *>;
    return *processes;
}
} // namespace

struct SingBoxRunner::AdoptedRun {
    qint64 pid = 0;
    std::unique_ptr<QObject> watch; // tells its end; none where it cannot be watched (polled then)
};

SingBoxRunner::SingBoxRunner(Setup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_output([this](const QString &line) { handleLine(line); })
{
    m_adoptedPoll.setInterval(kPollAdopted);
    connect(&m_adoptedPoll, &QTimer::timeout, this, [this] {
        if (m_adopted && !platform::isProcessRunningWith(m_adopted->pid, configPath()))
            handleAdoptedEnd();
    });
}

SingBoxRunner::~SingBoxRunner()
{
    // Closing the window does not disconnect: a running sing-box is left alone (destroying
    // its QProcess would kill it, leaving the system proxy pointing at nothing). It writes
    // into sing-box.log, not into a pipe nobody reads any more, so it keeps running. The
    // process id file lets the next start find it. The object stays reachable on purpose.
    // An adopted sing-box is left running the same way (only its watch goes), and its files
    // stay for the next Velmora to adopt it again.
    if (m_process) {
        m_process->disconnect(this);
        leftRunning().push_back(m_process.release());
    }
}

QString SingBoxRunner::configPath() const { return QDir(m_setup.workingFolder).filePath(QStringLiteral("config.json")); }

QString SingBoxRunner::logPath() const { return QDir(m_setup.workingFolder).filePath(QStringLiteral("sing-box.log")); }

QString SingBoxRunner::pidFilePath() const { return QDir(m_setup.workingFolder).filePath(QStringLiteral("sing-box.pid")); }

QString SingBoxRunner::runRecordPath() const { return QDir(m_setup.workingFolder).filePath(QStringLiteral("sing-box.run.json")); }

RunnerState SingBoxRunner::state() const { return hasProcess() ? RunnerState::Running : RunnerState::Stopped; }

QCoro::Task<bool> SingBoxRunner::checkReady()
{
    if (QFileInfo(m_setup.executable).isFile())
        co_return true;
    m_lastError = QStringLiteral("sing-box not found at ") + m_setup.executable;
    co_return false;
}

void SingBoxRunner::writeConfig(const QString &configText)
{
    if (!QDir().mkpath(m_setup.workingFolder))
        throw SystemFailure(QStringLiteral("Cannot create the folder %1").arg(m_setup.workingFolder));
    // It holds server credentials: readable by the user only, and never half written.
    QString error;
    if (!platform::writePrivateFile(configPath(), configText.toUtf8(), &error))
        throw SystemFailure(error);
}

void SingBoxRunner::copyRuleSets()
{
    const QDir target(QDir(m_setup.workingFolder).filePath(QStringLiteral("rules")));
    QDir().mkpath(target.path());
    for (const char *name : kRuleSets) {
        const QString from = QDir(m_setup.assetsFolder).filePath(QStringLiteral("rules/") + QLatin1String(name));
        QFile source(from);
        QFile destination(target.filePath(QLatin1String(name)));
        if (source.open(QIODevice::ReadOnly) && destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
            destination.write(source.readAll());
    }
}

namespace {
qint64 readPid(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// What a later Velmora needs to adopt a run: sing-box.run.json,
// {"startedAt":"2025-03-01T08:15:42.318Z","mode":"systemProxy","pid":4242}.
struct RunRecord {
    QDateTime startedAt; // UTC
    DesktopNet mode = DesktopNet::None;
    qint64 pid = 0;
};

// Whole or not at all: another Velmora may read it at any moment.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray runRecordText(const RunRecord &record)
{
    Json json = Json::object();
    json["startedAt"] = toStd(record.startedAt.toUTC().toString(Qt::ISODateWithMs));
    json["mode"] = toStd(enumName(record.mode));
    json["pid"] = record.pid;
    return QByteArray::fromStdString(jsonText(json));
}

// None when the file is missing, or is not a record every field of which reads.
std::optional<RunRecord> readRunRecord(const QString &path)
{
    constexpr qint64 kMostBytes = 4096; // a record takes some 80
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMostBytes);
    const ParsedJson parsed = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())), 4, 16);
    if (!parsed.ok() || !parsed.value.is_object())
        return std::nullopt;
    const Json &json = parsed.value;
    const auto startedAt = json.find("startedAt");
    const auto mode = json.find("mode");
    const auto pid = json.find("pid");
    if (startedAt == json.end() || !startedAt->is_string() || mode == json.end() || !mode->is_string() || pid == json.end() ||
        !pid->is_number_integer())
        return std::nullopt;
    RunRecord record;
    record.startedAt = QDateTime::fromString(toQString(startedAt->get<std::string>()), Qt::ISODateWithMs).toUTC();
    const std::optional<DesktopNet> known = enumFromName<DesktopNet>(toQString(mode->get<std::string>()));
    record.pid = pid->get<qint64>();
    if (!record.startedAt.isValid() || !known || record.pid <= 0)
        return std::nullopt;
    record.mode = *known;
    return record;
}
} // namespace

void SingBoxRunner::writeRunFiles(qint64 pid, const QDateTime &startedAt, DesktopNet mode)
{
    // The record first: once the process id file names the process, its record is there.
    writeAtomically(runRecordPath(), runRecordText({startedAt, mode, pid}));
    writeAtomically(pidFilePath(), QByteArray::number(pid));
    m_pidFileFor = pid; // whatever was written: each is removed only while it names `pid`
}

void SingBoxRunner::removeRunFiles(qint64 pid)
{
    // Only files that still name this runner's process: another Velmora with the same folder
    // may have written its own since (its start failing must not lose those of the sing-box
    // that runs).
    if (pid > 0 && readPid(pidFilePath()) == pid)
        QFile::remove(pidFilePath());
    if (const std::optional<RunRecord> record = readRunRecord(runRecordPath()); pid > 0 && record && record->pid == pid)
        QFile::remove(runRecordPath());
    if (m_pidFileFor == pid)
        m_pidFileFor = 0;
}

QList<qint64> SingBoxRunner::staleProcesses() const
{
    // The process id file may name another process by now, or be gone (another Velmora's
    // failed start, an older version): a sing-box that runs our configuration in our folder
    // is ours whatever the file says.
    QList<qint64> pids = platform::processesRunningWith({configPath(), m_setup.workingFolder});
    const qint64 recorded = readPid(pidFilePath());
    if (recorded > 0 && !pids.contains(recorded) && platform::isProcessRunningWith(recorded, configPath()))
        pids << recorded;
    if (m_process)
        pids.removeAll(m_process->processId());
    if (m_adopted)
        pids.removeAll(m_adopted->pid);
    return pids;
}

QCoro::Task<> SingBoxRunner::stopStaleProcesses()
{
    // A sing-box left by an earlier Velmora (killed, or its window closed while connected)
    // or started by another one would hold our ports: stop it.
    const QList<qint64> pids = staleProcesses();
    if (pids.isEmpty())
        co_return;
    for (const qint64 pid : pids)
        platform::terminateProcess(pid);
    const QString config = configPath();
    const auto running = [config](qint64 pid) { return platform::isProcessRunningWith(pid, config); };
    const std::chrono::milliseconds limit = m_setup.stopLimit;
    for (auto waited = 0ms; waited < limit && std::any_of(pids.begin(), pids.end(), running); waited += 50ms)
        co_await QCoro::sleepFor(50ms);
    for (const qint64 pid : pids) {
        if (running(pid))
            platform::killProcess(pid);
    }
}

QCoro::Task<> SingBoxRunner::resetSystemProxyLeftBehind()
{
    if (hasProcess() || !m_setup.systemProxyIsOurs || !m_setup.resetSystemProxy || !staleProcesses().isEmpty())
        co_return;
    const int starts = m_starts;
    const QPointer<SingBoxRunner> self(this);
    bool ours = false;
    try {
        ours = co_await m_setup.systemProxyIsOurs();
    } catch (const std::exception &failure) {
        // Nothing known, nothing touched: a proxy of someone else's must not be reset.
        qWarning().noquote() << "Could not read the desktop's proxy setting:" << failure.what();
    }
    // A start begun meanwhile points the proxy at its own sing-box: leave it to that one.
    if (!self || !ours || m_starts != starts || hasProcess() || !staleProcesses().isEmpty())
        co_return;
    co_await resetSystemProxy();
}

QCoro::Task<> SingBoxRunner::resetSystemProxy()
{
    if (!m_setup.resetSystemProxy)
        co_return;
    const QPointer<SingBoxRunner> self(this);
    QString failure;
    try {
        co_await m_setup.resetSystemProxy();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isEmpty() || !self)
        co_return;
    // The desktop still points at a local proxy that is gone: every application is cut off
    // until the user resets it. Told in the log and to whoever shows the status.
    const QString line = QStringLiteral("Velmora: could not reset the system proxy: ") + failure;
    qWarning().noquote() << line;
    Q_EMIT lineReceived(line);
    Q_EMIT systemProxyNotReset(failure);
}

QCoro::Task<> resetSystemProxyLeftBehind(std::shared_ptr<SingBoxRunner> runner)
{
    if (runner)
        co_await runner->resetSystemProxyLeftBehind();
}

QCoro::Task<> SingBoxRunner::start(QString configText, DesktopNet mode)
{
    const int starts = ++m_starts;
    const QPointer<SingBoxRunner> alive(this);
    // Until the launch holds its process, no adopt() may take the sing-box this start stops.
    ++m_startsUnderWay;
    auto underWay = qScopeGuard([alive] {
        if (alive)
            --alive->m_startsUnderWay;
    });
    co_await stop();
    co_await stopStaleProcesses();
    // A newer start began while this one stopped what ran: that one launches, this one ends
    // (launching too would replace the newer one's process while it runs).
    if (!alive || m_starts != starts)
        throw Failure(QStringLiteral("sing-box start replaced by a newer one"));
    m_lastError.clear();
    Q_EMIT outputCleared();
    m_stopReason.clear();

    writeConfig(configText);
    copyRuleSets();
    // Output goes to a file, emptied here (a new file, readable by the user only), which
    // both streams append to and the runner follows.
    QString error;
    if (!platform::writePrivateFile(logPath(), {}, &error))
        throw SystemFailure(error);
    if (!m_output.follow(logPath(), kPollWhileStarting))
        throw SystemFailure(QStringLiteral("Cannot read %1").arg(logPath()));

    auto process = std::make_unique<QProcess>();
    QProcess *raw = process.get();
    process->setProgram(m_setup.executable);
    process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath(), QStringLiteral("-D"), m_setup.workingFolder,
                           QStringLiteral("--disable-color")});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels); // one handle: one write position
    process->setStandardOutputFile(logPath(), QIODevice::Append);
    connect(raw, &QProcess::finished, this, [this, raw](int exitCode, QProcess::ExitStatus status) {
        handleExit(raw, status == QProcess::NormalExit ? exitCode : -1);
    });

    // Running, or back to not running when the launch failed (never "started" then).
    // Once per process: a process that ends at once goes Running and NotRunning before the
    // waiting start sees the first, and a second queued delivery would reach an awaiter gone.
    connect(raw, &QProcess::stateChanged, this, [this, settled = false](QProcess::ProcessState state) mutable {
        if (state != QProcess::Starting && !settled) {
            settled = true;
            Q_EMIT launchSettled();
        }
    });
    // Held from the launch on, so a stop (the user cancelling) can end it while it starts.
    m_process = std::move(process);
    m_mode = mode;
    // Pending from the launch on: the file may deliver the start line (or the exit may
    // come) while the launch is still being confirmed.
    m_startPending = true;
    m_startFailure.clear();
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    raw->start();
    underWay.dismiss();
    --m_startsUnderWay;
    while (raw->state() == QProcess::Starting)
        co_await qCoro(this, &SingBoxRunner::launchSettled);
    if (m_process.get() != raw) {
        m_startPending = false;
        throw Failure(QStringLiteral("sing-box exited")); // stopped while it was being launched
    }
    if (raw->state() != QProcess::Running) {
        m_startPending = false;
        const QString reason = raw->errorString();
        m_lastError = reason;
        m_process.reset();
        m_output.finish();
        QFile::remove(logPath());
        throw SystemFailure(reason);
    }
    writeRunFiles(raw->processId(), startedAt, mode);

    const QPointer<SingBoxRunner> self(this);
    // Resolved already when the start line came while the launch was being confirmed.
    bool resolved = true;
    if (m_startPending) {
        // The limit resolves the start as timed out. (Not QCoro's own timeout: its timer and the
        // signal's queued delivery can both come, and the second then reaches an awaiter gone.)
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [this, &timedOut] {
            timedOut = true;
            resolveStart(QString());
        });
        limit.start(m_setup.startLimit);
        co_await qCoro(this, &SingBoxRunner::startResolved);
        resolved = !timedOut;
    }
    if (!self)
        co_return;
    if (!resolved) {
        m_startPending = false;
        co_await stop();
        throw Failure(QStringLiteral("Timed out starting sing-box"));
    }
    if (!m_startFailure.isEmpty())
        throw Failure(m_startFailure);
}

void SingBoxRunner::resolveStart(const QString &failure)
{
    if (!m_startPending)
        return;
    m_startPending = false;
    m_startFailure = failure;
    m_output.setPollInterval(kPollWhileRunning);
    Q_EMIT startResolved();
}

void SingBoxRunner::handleLine(const QString &text)
{
    const QString line = withoutTerminalEscapes(text);
    m_stopReason.addLine(line);
    if (line.contains(u"FATAL") || line.contains(u"ERROR"))
        m_lastError = line;
    if (m_startPending && line.contains(kStarted))
        resolveStart({});
    Q_EMIT lineReceived(line);
}

void SingBoxRunner::handleExit(QProcess *process, int exitCode)
{
    // Lines not read yet belong to this run: the file holds all of them now.
    m_output.finish();
    const bool wasCurrent = m_process.get() == process;
    // A tunnel that was up and ended on its own: how it ended and what it said last, not
    // an older ERROR line of the run.
    if (wasCurrent && !m_startPending)
        m_lastError = m_stopReason.describe(process->exitCode(), process->exitStatus() == QProcess::CrashExit);
    if (wasCurrent) {
        m_process.release()->deleteLater();
        removeRunFiles(m_pidFileFor);
        QFile::remove(logPath());
    }
    if (m_lastError.isEmpty() && exitCode != 0)
        m_lastError = QStringLiteral("sing-box exited with code %1").arg(exitCode);
    resolveStart(m_lastError.isEmpty() ? QStringLiteral("sing-box exited") : m_lastError);
    if (wasCurrent) {
        // A local proxy that died on its own would leave the whole computer pointing at
        // nothing: put the system proxy back at once.
        if (m_mode == DesktopNet::SystemProxy && m_setup.resetSystemProxy)
            spawn(resetSystemProxy());
        Q_EMIT stoppedOnItsOwn(exitCode);
    }
}

QCoro::Task<> SingBoxRunner::stop()
{
    if (m_adopted) {
        co_await stopAdopted(std::move(m_adopted));
        co_return;
    }
    std::unique_ptr<QProcess> process = std::move(m_process);
    if (!process)
        co_return;
    const QPointer<SingBoxRunner> self(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        // (Awaited apart from the test: GCC 12 miscompiles a co_await inside a condition.)
        const bool ended = co_await qCoro(process.get()).waitForFinished(m_setup.stopLimit);
        if (!ended) {
            process->kill();
            co_await qCoro(process.get()).waitForFinished(1000ms);
        }
    }
    if (!self)
        co_return;
    m_output.finish(); // also when the exit went unnoticed (a kill that did not end it in time)
    removeRunFiles(m_pidFileFor);
    QFile::remove(logPath());
    process->disconnect(this);
    process.release()->deleteLater();
    co_await resetSystemProxy();
}

QCoro::Task<std::optional<SingBoxRunner::Adopted>> SingBoxRunner::adopt()
{
    if (hasProcess() || m_startsUnderWay > 0)
        co_return std::nullopt;
    // The record and the process id file name the same live sing-box of this folder.
    const std::optional<RunRecord> record = readRunRecord(runRecordPath());
    if (!record || readPid(pidFilePath()) != record->pid || !staleProcesses().contains(record->pid))
        co_return std::nullopt;
    QFile config(configPath());
    if (!config.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    Adopted adopted{record->pid, record->startedAt, record->mode, QString::fromUtf8(config.readAll())};

    auto run = std::make_unique<AdoptedRun>();
    run->pid = adopted.pid;
    const QPointer<SingBoxRunner> self(this);
    run->watch = platform::watchProcessEnd(adopted.pid, [self] {
        if (self)
            self->handleAdoptedEnd();
    });
    // Watched from here on: one that ended before the watch began is not taken.
    if (!platform::isProcessRunningWith(adopted.pid, configPath()))
        co_return std::nullopt;

    m_lastError.clear();
    Q_EMIT outputCleared();
    m_stopReason.clearStarted();
    // What it printed before is an earlier Velmora's log: only what it prints from now on.
    if (!m_output.follow(logPath(), kPollWhileRunning, FileFollower::From::End)) {
        const QString line = QStringLiteral("Velmora: cannot read %1; sing-box's output will not show").arg(logPath());
        qWarning().noquote() << line;
        Q_EMIT lineReceived(line);
    }
    m_mode = adopted.mode;
    m_pidFileFor = adopted.pid;
    m_adopted = std::move(run);
    if (!m_adopted->watch)
        m_adoptedPoll.start();
    co_return adopted;
}

void SingBoxRunner::handleAdoptedEnd()
{
    if (!m_adopted)
        return;
    std::unique_ptr<AdoptedRun> run = std::move(m_adopted);
    m_adoptedPoll.stop();
    if (run->watch)
        run->watch.release()->deleteLater(); // it may be the one telling
    m_output.finish();
    // How it ended only its parent learns: what it said last.
    m_lastError = m_stopReason.describeStopped();
    removeRunFiles(run->pid);
    QFile::remove(logPath());
    // As for a run of ours that dies: a local proxy gone leaves the computer pointing at nothing.
    if (m_mode == DesktopNet::SystemProxy && m_setup.resetSystemProxy)
        spawn(resetSystemProxy());
    Q_EMIT stoppedOnItsOwn(-1);
}

QCoro::Task<> SingBoxRunner::stopAdopted(std::unique_ptr<AdoptedRun> run)
{
    // Asked to end: not told as an end on its own.
    m_adoptedPoll.stop();
    run->watch.reset();
    const qint64 pid = run->pid;
    const QString config = configPath();
    const std::chrono::milliseconds limit = m_setup.stopLimit;
    const int starts = m_starts;
    const QPointer<SingBoxRunner> self(this);
    // Not our child: no exit to wait for, so whether it still runs is asked every few moments.
    platform::terminateProcess(pid);
    for (auto waited = 0ms; waited < limit && platform::isProcessRunningWith(pid, config); waited += kPollStopping)
        co_await QCoro::sleepFor(kPollStopping);
    if (platform::isProcessRunningWith(pid, config)) {
        platform::killProcess(pid);
        for (auto waited = 0ms; waited < 1000ms && platform::isProcessRunningWith(pid, config); waited += kPollStopping)
            co_await QCoro::sleepFor(kPollStopping);
    }
    if (!self)
        co_return;
    removeRunFiles(pid);
    // A start begun meanwhile has a log and a proxy of its own by now: leave them.
    if (m_starts != starts)
        co_return;
    m_output.finish();
    QFile::remove(logPath());
    co_await resetSystemProxy();
}

} // namespace velmora
