// velmora-cli connect: Velmora's connection without a window. One line per event:
//   status <name> <statusMessage>
//   probe <tag> <result>
//   verdict <text>
//   message <text>      (something the window would show once, e.g. settings not saved)
//   log <line>          (with --logs) a line of sing-box's output as it enters the log
// Ctrl-C, SIGTERM or SIGHUP (the terminal closed) disconnects cleanly (the system proxy is
// reset) and exits 0. A tunnel that stops for good after it connected ends the command too:
// its status line, then exit code 1. While the window (or another velmora-cli connect) runs,
// it refuses at once with exit code 1 (one Velmora per user, app/instance).

#include "catalogue/subscription.h"
#include "controller/appcontroller.h"
#include "connection/connection.h"
#include "probes/protocolprober.h"
#include "tunnelsettings/tunnelsettings.h"
#include "catalogue/catalogue.h"
#include "commands.h"
#include "core/failure.h"
#include "output.h"
#include "core/protocols.h"
#include "instance/singleinstance.h"
#include "platform/platform.h"
#include "profile.h"
#include "support/support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <optional>

namespace velmora::cli {

using namespace Qt::StringLiterals;

namespace {

const char kConnectUsage[] = "usage: velmora-cli connect [--import URL|FILE] [--location ID] [--protocol auto|vless|hysteria2|trojan]\n"
                             "                           [--mode smart|secure] [--ipv6] [--check-url URL] [--logs]";

struct ConnectOptions {
    QString importSource; // a subscription's address or a file
    std::optional<QString> location;
    QString protocol;
    std::optional<ProxyMode> mode;
    bool ipv6 = false;
    bool logs = false;
    QString checkUrl;
};

// The options, or what is wrong with them in `error`.
std::optional<ConnectOptions> parseConnectOptions(const QStringList &args, QString &error)
{
    ConnectOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == u"--ipv6") {
            options.ipv6 = true;
            continue;
        }
        if (arg == u"--logs") {
            options.logs = true;
            continue;
        }
        if (!QStringList{u"--import"_s, u"--location"_s, u"--protocol"_s, u"--mode"_s, u"--check-url"_s}.contains(arg)) {
            error = QStringLiteral("unknown option \"%1\"").arg(arg);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = QStringLiteral("%1 needs a value").arg(arg);
            return std::nullopt;
        }
        const QString &value = args[++i];
        if (arg == u"--import") {
            options.importSource = value;
        } else if (arg == u"--location") {
            options.location = value;
        } else if (arg == u"--protocol") {
            if (!protocol::keys().contains(value)) {
                error = QStringLiteral("--protocol takes %1, not \"%2\"").arg(protocol::keys().join(u", "), value);
                return std::nullopt;
            }
            options.protocol = value;
        } else if (arg == u"--mode") {
            options.mode = enumFromName<ProxyMode>(value);
            if (!options.mode) {
                error = QStringLiteral("--mode takes smart or secure, not \"%1\"").arg(value);
                return std::nullopt;
            }
        } else {
            options.checkUrl = value;
        }
    }
    if (!options.protocol.isEmpty() && !options.location) {
        // The protocol is chosen for one location; without it the choice would be stored
        // under no location at all.
        error = QStringLiteral("--protocol needs --location ID: a protocol is chosen for one location");
        return std::nullopt;
    }
    return options;
}

bool g_stopping = false; // Ctrl-C, SIGTERM or SIGHUP arrived: the disconnect decides the exit

// Prints every change of status, every probe result, and the verdict after each test.
class Reporter {
public:
    explicit Reporter(AppController &controller)
        : m_controller(controller)
    {
    }
    void report()
    {
        const QString status = enumName(m_controller.connection()->status());
        if (status != m_status || m_controller.connection()->statusMessage() != m_message) {
            m_status = status;
            m_message = m_controller.connection()->statusMessage();
            event(QStringLiteral("status %1 %2").arg(status, m_message).trimmed());
        }
        if (m_controller.prober()->probing() && !m_testing)
            m_printed.clear(); // a new test: its results are news again
        for (const ProbeRow &row : m_controller.prober()->results()) {
            const QString result = row.result.text();
            if (row.result.kind == ProbeResult::Kind::Testing || m_printed.value(row.tag) == result)
                continue;
            m_printed.insert(row.tag, result);
            event(QStringLiteral("probe %1 %2").arg(row.tag, result));
        }
        if (m_controller.prober()->probing())
            m_testing = true;
        else if (m_testing) {
            m_testing = false;
            event(QStringLiteral("verdict %1").arg(m_controller.connection()->statusMessage()).trimmed());
        }
    }

private:
    AppController &m_controller;
    QString m_status;
    QString m_message;
    QHash<QString, QString> m_printed;
    bool m_testing = false;
};

QCoro::Task<> run(AppController &controller, ConnectOptions options, int &code)
{
    co_await restoreProfile(controller);
    // A tunnel an earlier Velmora of this profile left running is taken over, not started a
    // second time; what the flags below change then reconnects it.
    const bool adopted = co_await controller.adoptLeftRunning();
    if (!options.importSource.isEmpty()) {
        const QString &source = options.importSource;
        const bool subscription = isSubscriptionAddress(source);
        QString text;
        if (!subscription) {
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) {
                code = fail(QStringLiteral("Cannot read %1: %2").arg(source, file.errorString()));
                QCoreApplication::exit(code);
                co_return;
            }
            text = QString::fromUtf8(file.readAll());
        }
        try {
            int count = 0;
            std::optional<QString> notStored;
            try {
                ImportOutcome outcome;
                if (subscription)
                    outcome = co_await controller.catalogue()->importSubscription(source);
                else
                    outcome = co_await controller.catalogue()->importServerText(text);
                count = outcome.locations;
                if (!outcome.skipped.isEmpty())
                    fail(outcome.skipped);
            } catch (const SecureStoreUnavailable &failure) {
                notStored = failure.message();
            }
            if (notStored) {
                // Nowhere safe to keep the servers: use them for this run only. (Not awaited
                // inside the handler, where no co_await may stand.)
                if (subscription)
                    count = co_await controller.catalogue()->useSubscriptionForThisRun(source);
                else
                    count = controller.catalogue()->useServerTextForThisRun(text);
                fail(QStringLiteral("%1\nThe servers of %2 are used for this run only and not stored.")
                         .arg(*notStored, subscription ? QStringLiteral("the subscription") : source));
            }
            event(QStringLiteral("imported %1 location(s)").arg(count));
        } catch (const Failure &failure) {
            code = fail(failure.message());
            QCoreApplication::exit(code);
            co_return;
        }
    }
    if (options.location) {
        QStringList known;
        for (const LocationPtr &location : controller.catalogue()->locations())
            known << location->id;
        if (!known.contains(*options.location)) {
            code = fail(known.isEmpty() ? QStringLiteral("Unknown location \"%1\": there are no locations; import servers first "
                                                         "(--import FILE).")
                                              .arg(*options.location)
                                        : QStringLiteral("Unknown location \"%1\". Known locations: %2")
                                              .arg(*options.location, known.join(u", ")));
            QCoreApplication::exit(code);
            co_return;
        }
        co_await controller.catalogue()->select(options.location);
    }
    if (!options.protocol.isEmpty())
        co_await controller.catalogue()->setProtocolChoice(*options.location, options.protocol);
    if (options.mode)
        co_await controller.tunnelSettings()->setProxyMode(*options.mode);
    if (options.ipv6)
        co_await controller.tunnelSettings()->setIpv6(true);
    if (g_stopping)
        co_return; // asked to stop before connecting: nothing to start
    if (!adopted)
        co_await controller.connection()->toggleConnection();
    if (!g_stopping && controller.connection()->status() != VpnStatus::Connected) {
        code = 1;
        QCoreApplication::exit(code);
        co_return;
    }
    // A subscription due for its update is fetched now, through the tunnel, and again every
    // 12 hours while connected; a failure prints a "message" line.
    if (!g_stopping)
        controller.catalogue()->startSubscriptionUpdates();
}

} // namespace

int connectCommand(const QStringList &args)
{
    QString error;
    const auto options = parseConnectOptions(args, error);
    if (!options)
        return fail(QStringLiteral("velmora-cli connect: %1\n%2").arg(error, QString::fromLatin1(kConnectUsage)), 2);

    // One Velmora per user, held from here to the exit: not while the window (or another
    // velmora-cli connect) runs its tunnel, nor the other way round.
    const auto claimed = instance::claimForCurrentUser(instance::Kind::Cli, QStringLiteral("velmora-cli connect"));
    if (claimed.exitNow)
        return *claimed.exitNow;

    AppEnvironment environment = profileEnvironment();
    environment.connectivityCheckUrl = options->checkUrl;
    AppController controller(std::move(environment));

    Reporter reporter(controller);
    QObject::connect(&controller, &AppController::changed, [&reporter] { reporter.report(); });
    QObject::connect(&controller, &AppController::userMessage, [](const QString &text) { event(QStringLiteral("message ") + text); });
    if (options->logs)
        QObject::connect(controller.support(), &Support::logLineAppended, [](const QString &line) { event(QStringLiteral("log ") + line); });

    int code = 0;
    // Once connected, an error means the tunnel stopped on its own (sing-box died): nothing
    // is left to report, so the command ends, after the reporter printed the status line.
    bool connected = false;
    QObject::connect(&controller, &AppController::changed, [&] {
        if (controller.connection()->status() == VpnStatus::Connected) {
            connected = true;
        } else if (connected && controller.connection()->status() == VpnStatus::Error && !g_stopping && code == 0) {
            code = 1;
            QCoreApplication::exit(code);
        }
    });
    const bool stoppable = platform::onStopRequest([&controller] {
        if (g_stopping)
            return;
        g_stopping = true;
        [](AppController &c) -> QCoro::Task<> {
            co_await c.connection()->disconnect();
            QCoreApplication::exit(0);
        }(controller);
    });
    if (!stoppable)
        return fail(QStringLiteral("Cannot set up signal handling"));
    auto running = run(controller, *options, code);
    const int exitCode = QCoreApplication::exec();
    return code ? code : exitCode;
}

} // namespace velmora::cli
