#include "connection/connection.h"

#include "core/failure.h"
#include "core/localports.h"
#include "core/spawn.h"
#include "tunnel/singboxrunner.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QHostAddress>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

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

// A client whose every request goes through the local proxy at `port`.
QNetworkAccessManager *clientThrough(quint16 port, QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromLatin1(kLocalProxyHost), port));
    return manager;
}

// What a GET of the check address through a local proxy found.
enum class Reach {
    Passes,   // the check server answered
    Fails,    // the local proxy took the request, and nothing came back from the server
    Unserved, // nothing serves the local proxy's port (sing-box itself is gone: the process
              // watch's business, not a question of traffic)
};

// A GET of `url` through `manager` within `limit`. sing-box's local proxy answers a dial it
// could not make with 502 (504 when it timed out): those are its own words, not the server's.
QCoro::Task<Reach> reaches(QNetworkAccessManager *manager, QUrl url, std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QPointer<QNetworkReply> reply = manager->get(request);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.data(), &QNetworkReply::abort);
    timer.start(limit);
    co_await qCoro(reply.data()).waitForFinished();
    timer.stop();
    if (!reply)
        co_return Reach::Fails;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool unserved = reply->error() == QNetworkReply::ProxyConnectionRefusedError;
    reply->deleteLater();
    if (unserved)
        co_return Reach::Unserved;
    co_return status > 0 && status != 502 && status != 504 ? Reach::Passes : Reach::Fails;
}

// "Hysteria2", "VLESS", "Trojan", … for an endpoint type.
QString protocolName(const QString &type)
{
    static const QMap<QString, QString> names{{QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
                                              {QStringLiteral("vless"), QStringLiteral("VLESS")},
                                              {QStringLiteral("trojan"), QStringLiteral("Trojan")},
                                              {QStringLiteral("vmess"), QStringLiteral("VMess")},
                                              {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
                                              {QStringLiteral("tuic"), QStringLiteral("TUIC")}};
    return names.value(type, type);
}

// How long a check right after a change of the network waits for its answer.
constexpr auto kAfterChangeLimit = 1500ms;

bool overUdp(const QString &type) { return type == u"hysteria2" || type == u"tuic"; }

// Why the move from `from` to `to` was needed, as far as the protocols tell.
QString whyMoved(const QString &from, const QString &to)
{
    if (overUdp(from) && !overUdp(to))
        return QStringLiteral("UDP is blocked on this network");
    if (!overUdp(from) && overUdp(to))
        return QStringLiteral("TCP protocols are blocked on this network");
    return protocolName(from) + QStringLiteral(" stopped carrying traffic");
}

QString seconds(std::chrono::milliseconds duration)
{
    const auto s = std::max<qint64>(1, (duration.count() + 500) / 1000);
    return s == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(s);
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
    m_backoff.setSingleShot(true);
    connect(&m_backoff, &QTimer::timeout, this, &Connection::backoffOver);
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

void Connection::useWorkingProtocol()
{
    if (!m_workingProtocol.isEmpty())
        Q_EMIT protocolChoiceAsked(m_workingProtocol);
}

QString Connection::workingProtocolName() const { return m_workingProtocol.isEmpty() ? QString() : protocolName(m_workingProtocol); }

QCoro::Task<> Connection::toggleConnection()
{
    if (m_status == VpnStatus::Connected || m_status == VpnStatus::Connecting || m_status == VpnStatus::Reconnecting)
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

QCoro::Task<bool> Connection::adoptRunning()
{
    if (!m_runner || m_status != VpnStatus::Disconnected)
        co_return false;
    const QPointer<Connection> self(this);
    const quint64 attempt = m_attempt;
    std::optional<SingBoxRunner::Adopted> adopted = co_await m_runner->adopt();
    if (!self || !adopted)
        co_return false;
    if (attempt != m_attempt || m_status != VpnStatus::Disconnected) {
        co_await m_runner->stop(); // a connect began meanwhile: the old tunnel goes
        co_return false;
    }
    // What it runs comes from its configuration; what a heal would build, from today's plan.
    const std::optional<ConfigEndpoints> running = endpointsOfConfig(adopted->configText);
    TunnelPlan plan = (m_planner ? m_planner() : std::nullopt).value_or(TunnelPlan{});
    if (running) {
        plan.endpoints = running->endpoints;
        plan.alternatives = running->alternatives;
    }
    plan.desktopNet = adopted->mode;
    ++m_attempt;
    m_plan = plan;
    m_activeEndpoints = plan.endpoints;
    m_desktopNet = adopted->mode;
    m_status = VpnStatus::Connected;
    m_statusMessage.clear();
    m_healNote.clear();
    m_connectedSince = adopted->startedAt;
    m_unanswered = 0;
    m_watchTicks = 0;
    m_watchPort = quint16(adopted->mode == DesktopNet::SystemProxy ? kLocalProxyPort : kFirstTestPort);
    m_sinceCheck.start();
    m_watch.start();
    Q_EMIT changed();
    Q_EMIT established();
    co_return true;
}

QCoro::Task<> Connection::reconnectIfConnected()
{
    if (m_status != VpnStatus::Connected && m_status != VpnStatus::Reconnecting)
        co_return;
    const QPointer<Connection> self(this);
    co_await disconnect();
    if (self)
        co_await connectTunnel();
}

void Connection::reconnectSoon()
{
    if (m_status == VpnStatus::Connected || m_status == VpnStatus::Connecting || m_status == VpnStatus::Reconnecting)
        m_settle.start(); // (again: the burst goes on)
}

void Connection::settled()
{
    if (m_status == VpnStatus::Connecting)
        m_reconnectPending = true; // its plan was made before the change
    else if (m_status == VpnStatus::Connected || m_status == VpnStatus::Reconnecting)
        spawn(reconnectIfConnected()); // (a heal under way ends: the new plan replaces it)
}

void Connection::checkSoon()
{
    if (m_status != VpnStatus::Connected)
        return;
    if (m_trafficChecking)
        m_changeUnchecked = true; // asked again once the check under way ends
    else
        spawn(checkTraffic(m_attempt, /*networkChanged=*/true));
}

QCoro::Task<> Connection::start(TunnelPlan plan)
{
    const quint64 attempt = ++m_attempt;
    m_status = VpnStatus::Connecting;
    m_statusMessage.clear();
    m_healNote.clear();
    m_reconnectPending = false;
    m_sinceSwitch.invalidate(); // a new connection may switch again (and prefers Hysteria2 again)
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
        m_plan = plan;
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
        m_sinceCheck.start(); // the first traffic check one interval from now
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
    if (m_backoff.isActive()) {
        m_backoff.stop();
        Q_EMIT backoffOver(); // the heal waiting there sees the attempt gone, and ends
    }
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
    m_workingProtocol.clear();
    if (!failure.isEmpty()) {
        m_statusMessage = QStringLiteral("Exception: ") + failure;
        m_statusTone = Tone::Failure;
    }
    Q_EMIT changed();
}

void Connection::say(const QString &message, Tone tone)
{
    if (message.isEmpty() && !m_healNote.isEmpty() && m_status == VpnStatus::Connected) {
        m_statusMessage = m_healNote;
        m_statusTone = Tone::Success;
    } else {
        m_statusMessage = message;
        m_statusTone = tone;
    }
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
    // A living sing-box may carry nothing (the server gone, its protocol blocked): ask.
    if (m_status == VpnStatus::Connected && !m_trafficChecking && m_sinceCheck.isValid()
        && std::chrono::milliseconds(m_sinceCheck.elapsed()) >= m_timings.checkEvery)
        spawn(checkTraffic(m_attempt, /*networkChanged=*/false));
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

QCoro::Task<int> Connection::carries(bool fresh, std::chrono::milliseconds limit)
{
    if (fresh && m_checker) {
        m_checker->deleteLater();
        m_checker = nullptr;
    }
    if (!m_checker)
        m_checker = clientThrough(quint16(kWatchPort), this);
    const QPointer<QNetworkAccessManager> checker = m_checker;
    const Reach reach = co_await reaches(checker, QUrl(m_plan.connectivityCheckUrl), limit);
    // A connection that failed once is not asked again.
    if (reach != Reach::Passes && checker && checker == m_checker) {
        m_checker->deleteLater();
        m_checker = nullptr;
    }
    co_return int(reach);
}

QCoro::Task<QSet<QString>> Connection::working()
{
    const QList<Endpoint> tested = m_plan.testedEndpoints();
    const QUrl url(m_plan.connectivityCheckUrl);
    const auto ask = [](QString tag, quint16 port, QUrl url, std::chrono::milliseconds limit) -> QCoro::Task<QString> {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromLatin1(kLocalProxyHost), port));
        const Reach reach = co_await reaches(&manager, url, limit);
        co_return reach == Reach::Passes ? tag : QString();
    };
    std::vector<QCoro::Task<QString>> asked;
    for (qsizetype i = 0; i < tested.size(); ++i)
        asked.push_back(ask(tested[i].tag(), quint16(kFirstTestPort + i), url, m_timings.checkLimit));
    QSet<QString> tags;
    for (auto &answer : asked) {
        // (Awaited apart from any condition: GCC 12 miscompiles a co_await inside one.)
        const QString tag = co_await std::move(answer);
        if (!tag.isEmpty())
            tags.insert(tag);
    }
    co_return tags;
}

QCoro::Task<> Connection::checkTraffic(quint64 attempt, bool networkChanged)
{
    m_trafficChecking = true;
    const QPointer<Connection> self(this);
    // After a change of the network the old connections are suspect: a new one, and soon.
    int reach = co_await carries(networkChanged, networkChanged ? std::min(m_timings.checkLimit, kAfterChangeLimit)
                                                                : m_timings.checkLimit);
    QSet<QString> working;
    if (self && reach == int(Reach::Fails) && attempt == m_attempt && !networkChanged) {
        // A second look on a new connection, and at once what else would carry traffic.
        auto again = carries(/*fresh=*/true, m_timings.checkLimit);
        auto others = this->working();
        reach = co_await std::move(again);
        working = co_await std::move(others);
    }
    if (!self)
        co_return;
    m_trafficChecking = false;
    m_sinceCheck.start();
    if (std::exchange(m_changeUnchecked, false) && !networkChanged && reach == int(Reach::Passes)
        && attempt == m_attempt && m_status == VpnStatus::Connected) {
        spawn(checkTraffic(attempt, /*networkChanged=*/true));
        co_return;
    }
    // Only traffic that does not pass heals; a local proxy nobody serves is the process
    // watch's (sing-box gone or hung ends in "Tunnel stopped").
    if (reach != int(Reach::Fails) || attempt != m_attempt || m_status != VpnStatus::Connected)
        co_return;
    // A sing-box that took the request but answers nothing at all hangs: that too is the
    // process watch's to end.
    m_trafficChecking = true;
    const bool alive = co_await answers(quint16(kWatchPort));
    if (!self)
        co_return;
    m_trafficChecking = false;
    if (!alive || attempt != m_attempt || m_status != VpnStatus::Connected)
        co_return;
    co_await heal(attempt, std::move(working), networkChanged);
}

void Connection::setHealing(const QString &message)
{
    m_status = VpnStatus::Reconnecting;
    m_statusMessage = message;
    m_statusTone = Tone::Warning;
    Q_EMIT changed();
}

void Connection::healedOver(const QString &message, const QString &notification)
{
    m_workingProtocol.clear();
    m_status = VpnStatus::Connected;
    m_healNote = message;
    m_statusMessage = message;
    m_statusTone = Tone::Success;
    m_sinceCheck.start();
    Q_EMIT changed();
    Q_EMIT established();
    Q_EMIT healed(QStringLiteral("Velmora reconnected"), notification);
}

QCoro::Task<> Connection::heal(quint64 attempt, QSet<QString> working, bool networkChanged)
{
    if (m_healingFor == attempt)
        co_return;
    m_healingFor = attempt;
    const QPointer<Connection> self(this);
    const QString why = QStringLiteral("The tunnel stopped carrying traffic.");
    setHealing(why + QStringLiteral(" Looking for a way through…"));
    Q_EMIT reconnecting();
    std::chrono::milliseconds backoff = m_timings.firstBackoff;
    // Under a changed network the same tunnel is started again at once first: its protocol
    // was fine, its connections belong to the old network.
    if (networkChanged) {
        setHealing(QStringLiteral("The network changed. Reconnecting…"));
        const bool restarted = co_await restart(attempt, m_plan);
        if (restarted) {
            healedOver(QStringLiteral("Reconnected after the network changed."),
                       QStringLiteral("The network changed; the tunnel carries traffic again."));
            if (m_healingFor == attempt)
                m_healingFor = 0;
            co_return;
        }
        if (!self || attempt != m_attempt)
            co_return;
        working = co_await this->working();
    }
    while (self && attempt == m_attempt) {
        const TunnelPlan current = m_plan;
        const auto works = [&working](const Endpoint &endpoint) { return working.contains(endpoint.tag()); };
        const bool currentWorks = std::any_of(current.endpoints.cbegin(), current.endpoints.cend(), works);
        const auto best = std::find_if(current.alternatives.cbegin(), current.alternatives.cend(), works);
        const bool held = m_sinceSwitch.isValid() && std::chrono::milliseconds(m_sinceSwitch.elapsed()) < m_timings.switchHold;
        const bool mayMove = current.automaticProtocol && m_switchProtocols && !held;
        if (!currentWorks && best != current.alternatives.cend() && mayMove) {
            // Over the best alternative's protocol, with every working endpoint of it.
            TunnelPlan moved = current;
            const QString type = best->type();
            moved.endpoints.clear();
            moved.alternatives.clear();
            for (const Endpoint &endpoint : current.alternatives)
                (endpoint.type() == type && works(endpoint) ? moved.endpoints : moved.alternatives).append(endpoint);
            moved.alternatives = current.endpoints + moved.alternatives;
            const QString from = current.endpoints.isEmpty() ? QString() : current.endpoints.first().type();
            setHealing(why + QStringLiteral(" Moving to %1…").arg(protocolName(type)));
            const bool carried = co_await restart(attempt, moved);
            if (carried) {
                m_sinceSwitch.start();
                const QString reason = whyMoved(from, type);
                healedOver(QStringLiteral("Reconnected over %1: %2.").arg(protocolName(type), reason),
                           QStringLiteral("Velmora reconnected over %1: %2").arg(protocolName(type), reason));
                break;
            }
        } else {
            // The same tunnel again, after a pause that grows while nothing works.
            QString text = why + QStringLiteral(" Reconnecting in %1.").arg(seconds(backoff));
            // A protocol the picker offers can be chosen with one tap.
            static const QStringList offered{QStringLiteral("hysteria2"), QStringLiteral("vless"), QStringLiteral("trojan")};
            const bool named = !currentWorks && best != current.alternatives.cend() && !mayMove;
            if (named)
                text += QStringLiteral(" %1 works on this network: choose it as this location's protocol.")
                            .arg(protocolName(best->type()));
            m_workingProtocol = named && offered.contains(best->type()) ? best->type() : QString();
            setHealing(text);
            // (Not a bare sleep: a stop must end the pause, or a quit would leave this heal
            // waiting for ever.)
            m_backoff.start(backoff);
            co_await qCoro(this, &Connection::backoffOver);
            if (!self || attempt != m_attempt)
                break;
            backoff = std::min(backoff * 2, m_timings.maxBackoff);
            setHealing(why + QStringLiteral(" Reconnecting…"));
            const bool restarted = co_await restart(attempt, current);
            if (restarted) {
                healedOver(QStringLiteral("Reconnected: traffic passes again."),
                           QStringLiteral("The tunnel carries traffic again."));
                break;
            }
        }
        if (!self || attempt != m_attempt)
            break;
        // What works now, for the next round (sing-box runs again, or still).
        working = co_await this->working();
    }
    if (self && m_healingFor == attempt)
        m_healingFor = 0;
}

QCoro::Task<bool> Connection::restart(quint64 attempt, TunnelPlan plan)
{
    const QPointer<Connection> self(this);
    const std::shared_ptr<SingBoxRunner> runner = m_runner;
    if (!runner)
        co_return false;
    try {
        co_await runner->stop();
        if (!self || attempt != m_attempt)
            co_return false;
        plan.desktopNet = m_chooseDesktopNet();
        co_await runner->start(buildSingBoxConfig(plan).text, plan.desktopNet);
    } catch (const std::exception &) {
        co_return false; // (what sing-box said is in the log; the next round tries again)
    }
    if (!self)
        co_return false;
    if (attempt != m_attempt) {
        co_await runner->stop(); // stopped meanwhile: it must not stay up
        co_return false;
    }
    m_plan = plan;
    m_desktopNet = plan.desktopNet;
    m_activeEndpoints = plan.endpoints;
    // A new tunnel's first request may wait for its handshake: it gets two tries.
    for (int tries = 0; tries < 2; ++tries) {
        const int reach = co_await carries(/*fresh=*/true, m_timings.checkLimit);
        if (!self || attempt != m_attempt)
            co_return false;
        if (reach == int(Reach::Passes))
            co_return true;
    }
    co_return false;
}

} // namespace velmora
