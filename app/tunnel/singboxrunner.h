#pragma once

#include "core/enums.h"
#include "tunnel/filefollower.h"
#include "tunnel/stopreason.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Whether a runner holds a sing-box process.
enum class RunnerState {
    Stopped,
    Running, // a process is held: starting or running
};

// Runs sing-box as a child process. One per process, living as long as it.
//
// start(config) completes once sing-box prints "sing-box started"; it throws Failure with
// the reason when the configuration cannot be written, the program cannot be launched, it
// exits first ("sing-box exited", "sing-box exited with code N" or its last FATAL/ERROR
// line) or the start limit passes ("Timed out starting sing-box", the process stopped).
// stop() ends the current process (terminate, kill after the stop limit) and resets the
// system proxy; with no process it does nothing at all. Everything runs on the thread
// that owns the runner. When a started sing-box ends on its own, lastError says how it
// ended and what it printed last (see StopReason).
//
// sing-box writes its output (standard output and error) into sing-box.log in the working
// folder, never into a pipe: a sing-box left running when the runner goes (the window
// closed while connected) keeps logging and serving instead of dying at its next line.
// The runner follows that file; lines reach lastError and lineReceived (the log) without
// terminal escape sequences.
//
// Each start records the run beside the process id file (sing-box.run.json: its start time,
// its DesktopNet mode, its process id); both go when the run ends. A later runner of the same
// folder can adopt() a sing-box left running that way and then holds it as its own: stop()
// ends it, start() stops it first, and when it dies stoppedOnItsOwn(-1) tells it.
class SingBoxRunner : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString workingFolder; // config.json, rules/ and the process id file go here
        QString executable;    // the sing-box program
        QString assetsFolder;  // holds rules/geosite-cn.srs and rules/geoip-cn.srs
        std::function<QCoro::Task<>()> resetSystemProxy;
        // Whether the desktop's proxy points at our local proxy (see resetSystemProxyLeftBehind).
        std::function<QCoro::Task<bool>()> systemProxyIsOurs;
        std::chrono::milliseconds startLimit{20000};
        std::chrono::milliseconds stopLimit{5000};
    };

    // A sing-box left running by an earlier Velmora, as its start recorded it.
    struct Adopted {
        qint64 pid = 0;
        QDateTime startedAt; // UTC, to the millisecond
        DesktopNet mode = DesktopNet::None;
        QString configText; // the configuration it runs (config.json)
    };

    explicit SingBoxRunner(Setup setup, QObject *parent = nullptr);
    ~SingBoxRunner() override;

    // `mode` tells whether sing-box points the system proxy at itself in this run; when
    // such a run dies on its own the proxy is reset at once.
    QCoro::Task<> start(QString configText, DesktopNet mode);
    QCoro::Task<> stop();
    // Takes over the sing-box an earlier Velmora left running in this folder: when this
    // runner holds no process (and no start is under way), the process id file names a live
    // sing-box of this folder and the run record names the same process. From then on it is
    // held as a started one: state() is Running, its output from now on reaches lineReceived
    // (after an outputCleared()) and lastError, stop() and start() end it, and when it dies
    // lastError says so ("sing-box stopped…"), stoppedOnItsOwn(-1) is emitted and, in
    // SystemProxy mode, the system proxy is reset. None, with nothing changed, when there is
    // nothing to adopt or its record is missing or unreadable (the next start stops it then).
    QCoro::Task<std::optional<Adopted>> adopt();

    // Running while a process is held (starting, running, or adopted), else Stopped.
    RunnerState state() const;
    bool hasProcess() const { return m_process != nullptr || m_adopted != nullptr; }
    const QString &lastError() const { return m_lastError; }
    // Whether the executable exists; when not, lastError says where it was looked for.
    QCoro::Task<bool> checkReady();
    // At the start of Velmora: a desktop proxy that points at our local proxy while no
    // sing-box of ours runs (the one an earlier Velmora left running has died since) cuts
    // every application off; reset it. A live one is left alone, and so is a proxy that
    // points anywhere else.
    QCoro::Task<> resetSystemProxyLeftBehind();

    const Setup &setup() const { return m_setup; }
    QString configPath() const;
    QString logPath() const; // sing-box's output while it runs
    QString runRecordPath() const; // the current run's record, beside the process id file

Q_SIGNALS:
    // One line of sing-box's output, decoded, without its line break. The log (kept by its
    // owner) is these lines since the last outputCleared().
    void lineReceived(const QString &line);
    // A start begins: the last run's output is over, before the new process writes.
    void outputCleared();
    // The current process ended without being asked to (exit code given; -1 for an adopted
    // one, whose exit code only its parent learns).
    void stoppedOnItsOwn(int exitCode);
    // The desktop's proxy could not be put back after a stop: `reason` says why (also in the log).
    void systemProxyNotReset(const QString &reason);
    void startResolved(); // internal: the pending start succeeded or failed
    void launchSettled(); // internal: the process left the starting state

private:
    void handleLine(const QString &line);
    // Puts the desktop's proxy back; a failure is told (systemProxyNotReset), never dropped.
    QCoro::Task<> resetSystemProxy();
    void handleExit(QProcess *process, int exitCode);
    void resolveStart(const QString &failure);
    void writeConfig(const QString &configText);
    void copyRuleSets();
    // The sing-box processes of our folder other than the one this runner holds.
    QList<qint64> staleProcesses() const;
    QCoro::Task<> stopStaleProcesses();
    QString pidFilePath() const;
    // The process id file and the run record of the process just launched.
    void writeRunFiles(qint64 pid, const QDateTime &startedAt, DesktopNet mode);
    // Both files, each only while it still names `pid`.
    void removeRunFiles(qint64 pid);
    struct AdoptedRun;
    void handleAdoptedEnd();
    QCoro::Task<> stopAdopted(std::unique_ptr<AdoptedRun> run);

    Setup m_setup;
    std::unique_ptr<QProcess> m_process;
    DesktopNet m_mode = DesktopNet::None;
    FileFollower m_output;
    StopReason m_stopReason;
    QString m_lastError;
    bool m_startPending = false;
    QString m_startFailure;
    qint64 m_pidFileFor = 0; // the process whose id this runner wrote into the process id file
    int m_starts = 0; // starts begun, so a check that waited knows one began meanwhile
    int m_startsUnderWay = 0; // starts that have not launched their process or given up yet
    std::unique_ptr<AdoptedRun> m_adopted;
    QTimer m_adoptedPoll; // whether the adopted process lives, where it cannot be watched
};

// The same, holding the runner while it runs; nothing without a runner.
QCoro::Task<> resetSystemProxyLeftBehind(std::shared_ptr<SingBoxRunner> runner);

} // namespace velmora
