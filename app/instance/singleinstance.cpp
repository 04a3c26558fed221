#include "instance/singleinstance.h"

#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace velmora::instance {

namespace {

// How long a second launch keeps trying to reach the running one. The window answers once
// its event loop runs, a moment after its start.
constexpr int kAskForMs = 8000;
constexpr qint64 kLongestLine = 64;
// A holder writes its lock file in the moment it creates it.
constexpr int kUnreadableMs = 1000;
const QByteArray kActivate = QByteArrayLiteral("activate");
const QByteArray kAsk = QByteArrayLiteral("ask");

} // namespace

SingleInstance::SingleInstance(Kind kind, QString lockFile, QString serverName, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_serverName(std::move(serverName))
    , m_lock(lockFile)
{
    // Only a holder that no longer runs makes the lock stale, never its age: a window runs
    // for weeks.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The server goes first (on Unix its socket file with it), then the lock in m_lock's
    // destructor: a launch that takes the lock finds no server of ours left.
    if (m_server)
        m_server->close();
}

QByteArray SingleInstance::kindWord(Kind kind)
{
    return kind == Kind::Window ? QByteArrayLiteral("window") : QByteArrayLiteral("cli");
}

Claim SingleInstance::claim()
{
    QDir().mkpath(QFileInfo(m_lock.fileName()).absolutePath());
    const QDeadlineTimer deadline(kAskForMs);
    QDeadlineTimer unreadableFor(QDeadlineTimer::Forever);
    for (;;) {
        // tryLock removes a lock whose process has died (on this host) and takes it.
        if (m_lock.tryLock(0)) {
            listen();
            return Claim::Claimed;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("cannot write the lock %1 (%2)")
                          .arg(QDir::toNativeSeparators(m_lock.fileName()),
                               m_lock.error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                            : QStringLiteral("disk full or not writable"));
            return Claim::Failed;
        }
        qint64 pid = 0;
        QString hostName;
        QString application;
        const bool readable = m_lock.getLockInfo(&pid, &hostName, &application);
        if (readable) {
            m_holderPid = pid;
            unreadableFor = QDeadlineTimer(QDeadlineTimer::Forever);
        } else if (unreadableFor.isForever()) {
            unreadableFor = QDeadlineTimer(kUnreadableMs);
        }
        // The holder may not listen yet (it took the lock a moment ago) or may just have
        // ended: ask again, and try the lock again, until the time is up.
        const Claim answer = ask();
        if (answer != Claim::HeldSilently)
            return answer;
        if (!readable && unreadableFor.hasExpired()) {
            // A lock that names no process (written only in part, say, when the disk was
            // full) and that nobody answers for was left by no one who still runs; QLockFile
            // would keep it for ever, as its age does not count here.
            m_lock.removeStaleLockFile();
            unreadableFor = QDeadlineTimer(QDeadlineTimer::Forever);
        }
        if (deadline.hasExpired())
            return answer;
        QThread::msleep(std::min<qint64>(100, deadline.remainingTime()));
    }
}

bool SingleInstance::listen()
{
    // The lock is ours: a socket file still there was left by a holder that died.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    if (!m_server->listen(m_serverName)) {
        m_error = QStringLiteral("cannot listen at %1 (%2)").arg(m_serverName, m_server->errorString());
        return false;
    }
    return true;
}

Claim SingleInstance::ask()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return Claim::HeldSilently;
    socket.write((m_kind == Kind::Window ? kActivate : kAsk) + '\n');
    // The holder replies once it has acted on the request.
    const QDeadlineTimer deadline(kAskForMs);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return Claim::HeldSilently;
    }
    const QByteArray reply = socket.readLine(kLongestLine).trimmed();
    socket.disconnectFromServer();
    if (reply == kindWord(Kind::Window))
        return Claim::HeldByWindow;
    if (reply == kindWord(Kind::Cli))
        return Claim::HeldByCli;
    return Claim::HeldSilently;
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never says anything is dropped.
        QTimer::singleShot(kAskForMs, socket, &QObject::deleteLater);
        auto onRequest = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() >= kLongestLine)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(kLongestLine).trimmed();
            if (request == kActivate && m_kind == Kind::Window)
                emit activationRequested();
            socket->write(kindWord(m_kind) + '\n');
            socket->disconnectFromServer(); // after what was written has gone out
        };
        connect(socket, &QLocalSocket::readyRead, this, onRequest);
        if (socket->bytesAvailable() > 0)
            onRequest();
    }
}

Refusal refusal(Kind self, Claim claim, const QString &program, qint64 holderPid)
{
    switch (claim) {
    case Claim::HeldByWindow:
        if (self == Kind::Window)
            return {program + QStringLiteral(": Velmora is already running; its window was brought to the front"), 0};
        return {program + QStringLiteral(": Velmora is already running (the window); quit it first"), 1};
    case Claim::HeldByCli:
        return {program + QStringLiteral(": velmora-cli connect is already running; stop it first (Ctrl-C in its terminal)"), 1};
    case Claim::HeldSilently:
        return {program
                    + (holderPid > 0 ? QStringLiteral(": Velmora is already running (process %1) and does not answer; quit it first")
                                           .arg(holderPid)
                                     : QStringLiteral(": Velmora is already running and does not answer; quit it first")),
                1};
    case Claim::Claimed:
    case Claim::Failed:
        break;
    }
    return {};
}

Launch claimForCurrentUser(Kind kind, const QString &program)
{
    const platform::InstancePlace place = platform::instancePlace();
    Launch launch;
    launch.instance = std::make_unique<SingleInstance>(kind, place.lockFile, place.serverName);
    const Claim claim = launch.instance->claim();
    QTextStream err(stderr);
    if (claim == Claim::Failed || (claim == Claim::Claimed && !launch.instance->error().isEmpty())) {
        // Rather run than refuse to: a second launch is then not noticed.
        err << program << ": cannot make sure only one Velmora runs: " << launch.instance->error() << Qt::endl;
    } else if (claim != Claim::Claimed) {
        const Refusal refused = refusal(kind, claim, program, launch.instance->holderPid());
        err << refused.message << Qt::endl;
        launch.exitNow = refused.exitCode;
        launch.instance.reset();
    }
    return launch;
}

} // namespace velmora::instance
