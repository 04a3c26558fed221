#include "connection/connection.h"

#include "core/failure.h"
#include "core/localports.h"
#include "core/spawn.h"
#include "tunnel/singboxrunner.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace velmora {

using namespace std::chrono_literals;

namespace {
// How long the local proxy has to answer the watch's question, and how many questions in a
// row may go unanswered before the tunnel counts as hung.
constexpr auto kAnswerLimit = 2000ms;
constexpr int kUnansweredLimit = 2;

// Whether a local mixed inbound answers a SOCKS5 greeting within kAnswerLimit. A connection
// alone proves nothing: the system completes it for a listening port even while the
// program behind it is stopped or deadlocked; only the program itself answers.
QCoro::Task<bool> answers(quint16 port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    bool ended = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &socket, [&ended, &socket] {
        ended = true;
        socket.abort();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket, [&ended] { ended = true; });
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&socket] {
        socket.write(QByteArrayLiteral("\x05\x01\x00")); // version 5, one method: no authentication
    });
    limit.start(kAnswerLimit);
    socket.connectToHost(QHostAddress(QString::fromLatin1(kLocalProxyHost)), port);
    while (!ended && socket.bytesAvailable() < 2)
        co_await qCoro(&socket, &QIODevice::readyRead, kAnswerLimit);
    const bool answered = socket.bytesAvailable() >= 2 && socket.read(1) == QByteArrayLiteral("\x05");
    socket.abort();
    co_return answered;
}
} // namespace

Connection::Connection(std::shared_ptr<SingBoxRunner> runner, std::function<QDateTime()> now,
                       std::function<DesktopNet()> chooseDesktopNet, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_now(std::move(now))
    , m_chooseDesktopNet(std::move(chooseDesktopNet))
{
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &Connection::watchTick);
    connect(this, &Connection::changed, this, &Connection::elapsedChanged);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kReconnectSettle);
    connect(&m_settle, &QTimer::timeout, this, &Connection::settled);
    // A desktop left pointing at a local proxy that is gone cuts every application off: the
    // user must hear of it, whatever the status said.
    if (m_runner)
        connect(m_runner.get(), &SingBoxRunner::systemProxyNotReset, this, [this](const QString &reason) {
            say(QStringLiteral("Could not reset the system proxy: ") + reason, Tone::Failure);
        });
}

QString Connection::elapsed() const
{
    if (m_status != VpnStatus::Connected || !m_connectedSince)
        return {};
    return elapsedText(m_connectedSince->secsTo(m_now()));
}

void Connection::toggle() { spawn(toggleConnection()); }

QCoro::Task<> Connection::toggleConnection()
{
    if (m_status == VpnStatus::Connected || m_status == VpnStatus::Connecting)
        co_await disconnect();
    else
        co_await connectTunnel();
}

QCoro::Task<> Connection::connectTunnel()
{
    std::optional<TunnelPlan> plan = m_planner ? m_planner() : std::nullopt;
    if (!plan) {
        say(QStringLiteral("Import a server config first"), Tone::Failure);
        co_return;
    }
    co_await start(std::move(*plan));
}

QCoro::Task<> Connection::disconnect()
{
    m_settle.stop();
    m_reconnectPending = false;
    Q_EMIT disconnecting();
    const QPointer<Connection> self(this);
    co_await stop();
    if (self)
        Q_EMIT disconnected();
}

QCoro::Task<> Connection::reconnectIfConnected()
{
    if (m_status != VpnStatus::Connected)
        co_return;
    const QPointer<Connection> self(this);
    co_await disconnect();
    if (self)
        co_await connectTunnel();
}

void Connection::reconnectSoon()
{
    if (m_status == VpnStatus::Connected || m_status == VpnStatus::Connecting)
        m_settle.start(); // (again: the burst goes on)
}

void Connection::settled()
{
    if (m_status == VpnStatus::Connecting)
        m_reconnectPending = true; // its plan was made before the change
    else if (m_status == VpnStatus::Connected)
        spawn(reconnectIfConnected());
}

QCoro::Task<> Connection::start(TunnelPlan plan)
{
    const quint64 attempt = ++m_attempt;
    m_status = VpnStatus::Connecting;
    m_statusMessage.clear();
    m_reconnectPending = false;
    Q_EMIT changed();

    const QPointer<Connection> self(this);
    const std::shared_ptr<SingBoxRunner> runner = m_runner;
    try {
        // (Awaited apart from any condition: GCC 12 miscompiles a co_await inside one.)
        bool ready = false;
        if (runner)
            ready = co_await runner->checkReady();
        if (!ready)
            throw Failure(QStringLiteral("VPN permission denied"));
        if (!self || attempt != m_attempt)
            co_return; // cancelled before anything was launched
        if (plan.endpoints.isEmpty())
            throw Failure(QStringLiteral("No endpoint matches the chosen protocol"));
        m_activeEndpoints = plan.endpoints;
        plan.desktopNet = m_chooseDesktopNet();
        m_desktopNet = plan.desktopNet;
        co_await runner->start(buildSingBoxConfig(plan).text, plan.desktopNet);
        if (!self)
            co_return;
        if (attempt != m_attempt) {
            // Cancelled while sing-box was starting: it must not stay up.
            co_await runner->stop();
            co_return;
        }
        m_status = VpnStatus::Connected;
        m_connectedSince = m_now();
        m_watchTicks = 0;
        m_unanswered = 0;
        // Every configuration has the first endpoint's test inbound; the local proxy only
        // in the system-proxy mode, where it carries all the traffic.
        m_watchPort = quint16(plan.desktopNet == DesktopNet::SystemProxy ? kLocalProxyPort : kFirstTestPort);
        m_watch.start();
        Q_EMIT changed();
        Q_EMIT established();
        if (self && attempt == m_attempt && std::exchange(m_reconnectPending, false))
            spawn(reconnectIfConnected());
    } catch (const SystemFailure &failure) {
        if (self)
            fail(attempt, failure.message());
    } catch (const Failure &failure) {
        if (self)
            fail(attempt, QStringLiteral("Exception: ") + failure.message());
    }
}

void Connection::fail(quint64 attempt, const QString &message)
{
    // A cancelled or replaced attempt says nothing: its failure can come late, under a
    // newer attempt's status, and the stop that cancelled it owns the status anyway.
    if (attempt != m_attempt)
        return;
    m_statusMessage = message;
    m_statusTone = Tone::Failure;
    m_status = VpnStatus::Error;
    Q_EMIT changed();
}

QCoro::Task<> Connection::stop()
{
    ++m_attempt;
    m_watch.stop();
    const QPointer<Connection> self(this);
    QString failure;
    if (m_runner) {
        try {
            co_await m_runner->stop();
        } catch (const std::exception &error) {
            // Stopping ends in disconnected whatever the runner met; what it met is told.
            failure = QString::fromUtf8(error.what());
        }
    }
    if (!self)
        co_return;
    m_status = VpnStatus::Disconnected;
    m_connectedSince.reset();
    if (!failure.isEmpty()) {
        m_statusMessage = QStringLiteral("Exception: ") + failure;
        m_statusTone = Tone::Failure;
    }
    Q_EMIT changed();
}

void Connection::say(const QString &message, Tone tone)
{
    m_statusMessage = message;
    m_statusTone = tone;
    Q_EMIT changed();
}

void Connection::watchTick()
{
    ++m_watchTicks;
    if (m_watchTicks % 3 == 0 && m_status == VpnStatus::Connected && m_runner) {
        if (m_runner->state() != RunnerState::Running) {
            const QString reason = m_runner->lastError();
            stopped(reason.isEmpty() ? QStringLiteral("unknown reason (see Logs)") : reason);
            return;
        }
        // A sing-box that hangs still exists: ask its local proxy too, without waiting here.
        if (!m_checking)
            spawn(checkAnswering(m_attempt, m_watchPort));
    }
    // Only the elapsed time moved: the screens' other bindings and the location rows stay.
    Q_EMIT elapsedChanged();
}

void Connection::stopped(const QString &reason)
{
    m_watch.stop();
    m_status = VpnStatus::Error;
    m_connectedSince.reset();
    m_statusMessage = QStringLiteral("Tunnel stopped: ") + reason;
    m_statusTone = Tone::Failure;
    Q_EMIT changed();
    Q_EMIT stoppedOnItsOwn(m_statusMessage);
}

QCoro::Task<> Connection::checkAnswering(quint64 attempt, quint16 port)
{
    m_checking = true;
    const QPointer<Connection> self(this);
    const std::shared_ptr<SingBoxRunner> runner = m_runner;
    const bool answered = co_await answers(port);
    if (!self)
        co_return;
    m_checking = false;
    if (attempt != m_attempt || m_status != VpnStatus::Connected)
        co_return;
    m_unanswered = answered ? 0 : m_unanswered + 1;
    if (m_unanswered < kUnansweredLimit)
        co_return;
    // Hung: it still holds the ports (and in the system-proxy mode the desktop's proxy).
    // It is ended first, so a new connect meets nothing of it; a stop or a new start
    // meanwhile takes over the status.
    m_watch.stop();
    QString failure;
    try {
        co_await runner->stop();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (self && attempt == m_attempt)
        stopped(failure.isEmpty() ? QStringLiteral("sing-box stopped responding")
                                  : QStringLiteral("sing-box stopped responding (%1)").arg(failure));
}

} // namespace velmora
