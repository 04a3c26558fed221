#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

// One Velmora per user: the window and `velmora-cli connect` both run sing-box on the same
// ports with the same process id file and settings, so only one of them runs at a time.
//
// The running one holds a lock file (QLockFile: a lock whose process has died is taken over)
// and answers at a local server beside it, open to this user only. A later launch that finds
// the lock held asks that server what holds it; a window asking also brings the running
// window to the front.
namespace velmora::instance {

enum class Kind { Window, Cli };

enum class Claim {
    Claimed,      // this process holds the lock now
    HeldByWindow, // the window runs (and, when a window asked, was brought to the front)
    HeldByCli,    // velmora-cli connect runs
    HeldSilently, // another process holds the lock but did not answer
    Failed,       // no lock could be made here at all (see error())
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `lockFile` and `serverName` as platform::instancePlace() gives them.
    SingleInstance(Kind kind, QString lockFile, QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or asks the process that holds it. Waits a few seconds at most, before
    // the event loop runs. The lock, once claimed, is held until this object is destroyed.
    Claim claim();
    // Why the claim failed, or why the local server could not listen (the lock still holds).
    QString error() const { return m_error; }
    // The process that held the lock when the claim found it held (0 when unknown).
    qint64 holderPid() const { return m_holderPid; }

    // The words of the local server's short exchange, one line each: the newcomer sends its
    // request, the holder replies with its kind.
    static QByteArray kindWord(Kind kind);

signals:
    // A second window was launched: the running window should come to the front.
    void activationRequested();

private:
    bool listen();
    Claim ask();
    void answer();

    Kind m_kind;
    QString m_serverName;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
    QString m_error;
    qint64 m_holderPid = 0;
};

// What a refused launch prints on standard error (`program`: "velmora", "velmora-cli connect"),
// and its exit code: 0 only for a window whose running window came to the front.
struct Refusal {
    QString message;
    int exitCode = 1;
};
Refusal refusal(Kind self, Claim claim, const QString &program, qint64 holderPid = 0);

// Claims the current user's place (platform::instancePlace()) for `kind`. When another
// Velmora holds it, the refusal is printed on standard error and `exitNow` is the exit code;
// when no lock can be made at all, a warning is printed and the launch goes on.
struct Launch {
    std::unique_ptr<SingleInstance> instance; // held until the process ends
    std::optional<int> exitNow;
};
Launch claimForCurrentUser(Kind kind, const QString &program);

} // namespace velmora::instance
