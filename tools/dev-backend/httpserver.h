#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QHostAddress;
class QSslConfiguration;
class QTcpServer;

namespace devbackend {

struct Request
{
    QByteArray method;
    QString path; // percent-decoded, without the query
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct Response
{
    int status = 200;
    QByteArray body; // a JSON object
};

// A small HTTP/1.1 server for JSON requests: keep-alive, bodies only with Content-Length and at
// most maxBody bytes (larger ones are answered with 413 without being kept), heads of at most
// maxHead bytes, idle connections closed after a while. Plain TCP, or TLS with a configuration.
class HttpServer : public QObject
{
public:
    using Handler = std::function<Response(const Request &)>;

    static constexpr qsizetype maxBody = 1024 * 1024;
    static constexpr qsizetype maxHead = 16 * 1024;
    static constexpr int maxConnections = 128;
    static constexpr int idleMs = 30'000;

    explicit HttpServer(Handler handler, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration *tls, QString *error);
    quint16 port() const;

    // The answer for a failure of the HTTP layer itself (413, 400, 431...), as the handler's are.
    static Response errorResponse(int status, const QString &message, const QString &code);

private:
    void accept();

    Handler m_handler;
    QTcpServer *m_server = nullptr;
    int m_connections = 0;
};

} // namespace devbackend
