#include "connection/connection.h"

#include "core/failure.h"
#include "tunnel/singboxrunner.h"

#include <QPointer>

namespace velmora {

Connection::Connection(std::shared_ptr<SingBoxRunner> runner, std::function<QDateTime()> now,
                       std::function<DesktopNet()> chooseDesktopNet, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
    , m_now(std::move(now))
    , m_chooseDesktopNet(std::move(chooseDesktopNet))
{
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &Connection::watchTick);
}

QCoro::Task<> Connection::start(TunnelPlan plan)
{
    const quint64 attempt = ++m_attempt;
    m_status = VpnStatus::Connecting;
    m_statusMessage.clear();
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
        co_await runner->start(buildSingBoxConfig(plan), plan.desktopNet);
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
        m_watch.start();
        Q_EMIT changed();
        Q_EMIT established();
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
    m_status = VpnStatus::Error;
    Q_EMIT changed();
}

QCoro::Task<> Connection::stop()
{
    ++m_attempt;
    m_watch.stop();
    const QPointer<Connection> self(this);
    if (m_runner) {
        try {
            co_await m_runner->stop();
        } catch (...) {
            // Stopping ends in disconnected whatever the runner met; it has logged it.
        }
    }
    if (!self)
        co_return;
    m_status = VpnStatus::Disconnected;
    m_connectedSince.reset();
    Q_EMIT changed();
}

void Connection::say(const QString &message)
{
    m_statusMessage = message;
    Q_EMIT changed();
}

void Connection::watchTick()
{
    ++m_watchTicks;
    if (m_watchTicks % 3 == 0 && m_status == VpnStatus::Connected && m_runner &&
        m_runner->state() != RunnerState::Running) {
        const QString reason = m_runner->lastError();
        m_watch.stop();
        m_status = VpnStatus::Error;
        m_connectedSince.reset();
        m_statusMessage = QStringLiteral("Tunnel stopped: ") + (reason.isEmpty() ? QStringLiteral("unknown reason (see Logs)") : reason);
        Q_EMIT changed();
        return;
    }
    // Only the elapsed time moved: the screens' other bindings and the location rows stay.
    Q_EMIT elapsedChanged();
}

} // namespace velmora
