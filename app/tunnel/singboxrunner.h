#pragma once

#include "enums.h"
#include "linesplitter.h"
#include "logbuffer.h"

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

// Runs sing-box as a child process. One per process, living as long as it.
//
// start(config) completes once sing-box prints "sing-box started"; it throws Failure with
// the reason when the configuration cannot be written, the program cannot be launched, it
// exits first ("sing-box exited", "sing-box exited with code N" or its last FATAL/ERROR
// line) or the start limit passes ("Timed out starting sing-box", the process stopped).
// stop() ends the current process (terminate, kill after the stop limit) and resets the
// system proxy; with no process it does nothing at all. Everything runs on the thread
// that owns the runner.
class SingBoxRunner : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString workingFolder; // config.json, rules/ and the process id file go here
        QString executable;    // the sing-box program
        QString assetsFolder;  // holds rules/geosite-cn.srs and rules/geoip-cn.srs
        std::function<QCoro::Task<>()> resetSystemProxy;
        std::chrono::milliseconds startLimit{20000};
        std::chrono::milliseconds stopLimit{5000};
    };

    explicit SingBoxRunner(Setup setup, QObject *parent = nullptr);
    ~SingBoxRunner() override;

    // `mode` tells whether sing-box points the system proxy at itself in this run; when
    // such a run dies on its own the proxy is reset at once.
    QCoro::Task<> start(QString configText, DesktopNet mode);
    QCoro::Task<> stop();

    // "connected" while a process is held (starting or running), else "stopped".
    QString isRunning() const;
    bool hasProcess() const { return m_process != nullptr; }
    const QString &lastError() const { return m_lastError; }
    // At most the last 60,000 characters of the current or last run's output.
    QString logText() const { return m_log.text(); }
    // Whether the executable exists; when not, lastError says where it was looked for.
    QCoro::Task<bool> checkReady();

    const Setup &setup() const { return m_setup; }
    QString configPath() const;

Q_SIGNALS:
    void lineReceived(const QString &line);
    // The current process ended without being asked to (exit code given).
    void stoppedOnItsOwn(int exitCode);
    void startResolved(); // internal: the pending start succeeded or failed
    void launchSettled(); // internal: the process left the starting state

private:
    void handleLine(const QString &line);
    void handleExit(QProcess *process, int exitCode);
    void resolveStart(const QString &failure);
    void writeConfig(const QString &configText);
    void copyRuleSets();
    QCoro::Task<> stopStaleProcess();
    QString pidFilePath() const;

    Setup m_setup;
    std::unique_ptr<QProcess> m_process;
    DesktopNet m_mode = DesktopNet::None;
    LineSplitter m_stdout;
    LineSplitter m_stderr;
    LogBuffer m_log;
    QString m_lastError;
    bool m_startPending = false;
    QString m_startFailure;
};

} // namespace velmora
