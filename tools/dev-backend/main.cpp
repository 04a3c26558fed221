// velmora-dev-backend: a local account backend for development and tests.
//   velmora-dev-backend --data DIR [--port N] [--host 127.0.0.1] [--cert FILE --key FILE] [--max-devices N]
// Prints "listening http(s)://HOST:PORT" once it listens, and each one-time code on stderr as
// "code EMAIL 123456". SIGTERM and SIGINT stop it cleanly.

#include "backend.h"
#include "httpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Global because a signal handler receives no context. The handler writes to [1], and the notifier
// in main watches [0].
int signalPipe[2] = {-1, -1};

// Does nothing but write one byte, since write may be called in a signal handler and
// QCoreApplication::quit may not. The result is ignored because nothing could be done about it
// here.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "velmora-dev-backend: %s\n", message.toUtf8().constData());
    return 2;
}

// Fills *tls only after both files have been read and parsed; on failure it sets *error and leaves
// *tls as it was. The server's own certificate must come first in the file, with any intermediates
// after it.
bool loadTls(const QString &certFile, const QString &keyFile, QSslConfiguration *tls, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certFile);
        return false;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(keyFile);
        return false;
    }
    const QByteArray pem = file.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm, so they are tried in turn: an EC key gives a null key
    // as RSA and is then accepted as EC. A key with a passphrase stays null throughout, hence the
    // word "unencrypted" in the message.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted PEM private key in %1").arg(keyFile);
        return false;
    }
    *tls = QSslConfiguration::defaultConfiguration();
    tls->setLocalCertificateChain(chain);
    tls->setPrivateKey(key);
    // Concerns client certificates only: none is asked for. Clients still check this server's
    // certificate by their own rules.
    tls->setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

} // namespace

// Checks the arguments before it opens anything, then opens the database, listens, sets up the
// signals and only then announces the address. A failure on the way returns 2 through fail.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-dev-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local account backend for Velmora's development and tests."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder of backend.sqlite and servers/."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free one)."), QStringLiteral("N"), QStringLiteral("8787"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("PEM certificate (chain) for HTTPS."), QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key for HTTPS."), QStringLiteral("FILE"));
    const QCommandLineOption maxOption(QStringLiteral("max-devices"), QStringLiteral("Devices an account may have."), QStringLiteral("N"), QStringLiteral("2"));
    parser.addOptions({dataOption, portOption, hostOption, certOption, keyOption, maxOption});
    parser.process(app);

    if (!parser.isSet(dataOption) || parser.value(dataOption).isEmpty())
        return fail(QStringLiteral("--data DIR is required"));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range check protects the cast to quint16 below, where 65536 would become 0 and silently
    // mean any free port.
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const int maxDevices = parser.value(maxOption).toInt(&ok);
    if (!ok || maxDevices < 1 || maxDevices > 1000)
        return fail(QStringLiteral("--max-devices must be a number from 1 to 1000"));
    // Parses literal addresses only and looks up no names, so "localhost" is refused.
    const QHostAddress host(parser.value(hostOption));
    if (host.isNull())
        return fail(QStringLiteral("--host must be an IP address"));
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key go together"));

    QSslConfiguration tls;
    const bool https = parser.isSet(certOption);
    QString error;
    if (https && !loadTls(parser.value(certOption), parser.value(keyOption), &tls, &error))
        return fail(error);

    // Declared before the server, whose handler keeps a reference to it; locals are destroyed in
    // reverse order, so the server goes first.
    devbackend::Backend backend(parser.value(dataOption), maxDevices);
    if (!backend.open(&error))
        return fail(QStringLiteral("database: %1").arg(error));

    devbackend::HttpServer server([&backend](const devbackend::Request &request) { return backend.handle(request); });
    if (!server.listen(host, quint16(port), https ? &tls : nullptr, &error))
        return fail(QStringLiteral("cannot listen: %1").arg(error));

    // Must succeed before sigaction installs onSignal, which writes to this pair. The byte is
    // never read back, because the first one already ends the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls such as a file read resume after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a socket or pipe whose reader has gone would otherwise kill the process; now the
    // write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);

    const QString hostText = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(host.toString()) : host.toString();
    // Asks the server for its port, because with --port 0 the system has chosen one.
    std::printf("listening %s://%s:%u\n", https ? "https" : "http", hostText.toUtf8().constData(), unsigned(server.port()));
    // Into a pipe stdout is buffered in full, so a test waiting for this line would not see it
    // without the flush. The socket already listens, so a client may connect as soon as it reads
    // the line.
    std::fflush(stdout);

    const int status = app.exec();
    // Stops watching the descriptor before it is closed.
    notifier.setEnabled(false);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
