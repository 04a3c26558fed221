/*
 * Takes connections from a listening TCP or TLS server, cuts their byte streams into requests and
 * writes back what one shared handler returns. HttpServer::accept wraps a socket in a Connection,
 * which then lives by signals: read adds bytes to m_buffer, process looks for a complete head,
 * parseHead checks it, and once the body is there the handler runs and send writes its answer. The
 * handler is called directly on the event loop, so a slow one holds up the other connections. A
 * refused request goes through fail, which sets m_closing, and whatever still arrives after that
 * is discarded.
 */
#include "httpserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace devbackend {

namespace {

// What is read and thrown away of a body too large to keep before the connection is closed,
// so that the client has sent its request and reads the 413 instead of a reset connection.
constexpr qint64 maxDrain = 64ll * 1024 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    // A status not listed still gets a valid line, for example "HTTP/1.1 409 Status"; clients go
    // by the number.
    default: return "Status";
    }
}

// Owns its socket and is a child of the HttpServer. It ends itself with deleteLater, not delete,
// because the decision is made inside signals of its own socket or timer.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, const HttpServer::Handler &handler, QObject *parent)
        : QObject(parent), m_socket(socket), m_handler(handler)
    {
        m_socket->setParent(this);
        // Bounds what Qt holds for a client that sends faster than it is read; m_buffer has its
        // own limits in process and parseHead.
        m_socket->setReadBufferSize(256 * 1024);
        m_idle.setSingleShot(true);
        m_idle.setInterval(HttpServer::idleMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            m_socket->abort();
            deleteLater();
        });
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // A close by the peer is left to the disconnected signal, which follows it; other errors
        // need the abort, since they may leave the socket open.
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError) {
                m_socket->abort();
                deleteLater();
            }
        });
        m_idle.start();
        // The socket may have closed or received data before the connects above, and those signals
        // are not repeated. Waiting bytes are read from the event loop, once accept has finished
        // with this object.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            deleteLater();
        else if (m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &Connection::read);
    }

private:
    void read()
    {
        m_idle.start();
        if (m_closing) {
            // Throw away the rest of a refused body, then close.
            const QByteArray data = m_socket->readAll();
            m_drainLeft -= data.size();
            m_drained += data.size();
            // Ends when the announced body has arrived or the cap is passed, whichever is first.
            // After a refusal other than 413 m_drainLeft is 0, so the first bytes already end it.
            if (m_drainLeft <= 0 || m_drained > maxDrain)
                m_socket->disconnectFromHost();
            return;
        }
        m_buffer += m_socket->readAll();
        process();
    }

    // Loops because one read may bring several requests. When a body is incomplete it returns with
    // m_haveHead set, and the next read resumes at the length check without parsing the head
    // again.
    void process()
    {
        while (!m_closing) {
            if (!m_haveHead) {
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                // Without a blank line, 16,384 buffered bytes still wait for more and 16,385 are
                // refused, so an endless head cannot grow the buffer.
                if (end < 0 || end > HttpServer::maxHead) {
                    if (m_buffer.size() > HttpServer::maxHead || end > HttpServer::maxHead)
                        fail(431, QStringLiteral("Request head too large"), QStringLiteral("bad_request"));
                    return;
                }
                const QByteArray head = m_buffer.left(end);
                m_buffer.remove(0, end + 4);
                if (!parseHead(head))
                    return;
                m_haveHead = true;
            }
            if (m_buffer.size() < m_contentLength)
                return;
            m_request.body = m_buffer.left(m_contentLength);
            m_buffer.remove(0, m_contentLength);
            m_haveHead = false;
            const bool keepAlive = m_keepAlive;
            Response response = m_handler(m_request);
            // parseHead only adds headers, so without this reset a later request on the same
            // connection would inherit the Authorization or Content-Length of this one.
            m_request = {};
            send(response, keepAlive);
            if (!keepAlive) {
                m_closing = true;
                m_socket->disconnectFromHost();
                return;
            }
        }
    }

    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        if (start.size() != 3 || !start[2].startsWith("HTTP/1.") || !start[1].startsWith('/')) {
            fail(400, QStringLiteral("Malformed request line"), QStringLiteral("bad_request"));
            return false;
        }
        m_request.method = start[0];
        const QByteArray target = start[1];
        const qsizetype query = target.indexOf('?');
        // The query is cut off before decoding, so an encoded question mark stays in the path:
        // "/a%3Fb?c=1" becomes "/a?b".
        m_request.path = QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(400, QStringLiteral("Malformed header"), QStringLiteral("bad_request"));
                return false;
            }
            // insert replaces, so a repeated header keeps its last value.
            m_request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QByteArray connection = m_request.headers.value("connection").toLower();
        // HTTP/1.1 stays open unless told to close; older versions close unless asked to stay.
        m_keepAlive = start[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
        // Chunked bodies are not decoded, so the start of the next request could not be found; the
        // connection has to end here.
        if (m_request.headers.contains("transfer-encoding")) {
            fail(411, QStringLiteral("Send the body with a Content-Length"), QStringLiteral("bad_request"));
            return false;
        }
        m_contentLength = 0;
        if (m_request.headers.contains("content-length")) {
            const QByteArray text = m_request.headers.value("content-length");
            bool ok = !text.isEmpty();
            for (const char c : text)
                ok = ok && c >= '0' && c <= '9';
            // The digit check rules out signs such as "+5", which toLongLong would accept, and 18
            // digits always fit in a qint64. Anything longer becomes -1 and gets the 400.
            const qint64 length = ok && text.size() <= 18 ? text.toLongLong(&ok) : -1;
            if (!ok || length < 0) {
                fail(400, QStringLiteral("Malformed Content-Length"), QStringLiteral("bad_request"));
                return false;
            }
            if (length > HttpServer::maxBody) {
                // Worked out before fail, which clears m_buffer and zeroes m_drainLeft. The head
                // is already removed, so with a Content-Length of 2,000,000 and 50,000 bytes
                // buffered, 1,950,000 are left to drain.
                const qint64 unread = length - m_buffer.size();
                fail(413, QStringLiteral("Request body larger than 1 MiB"), QStringLiteral("payload_too_large"));
                m_drainLeft = unread;
                if (m_drainLeft <= 0)
                    m_socket->disconnectFromHost();
                return false;
            }
            m_contentLength = qsizetype(length);
        }
        return true;
    }

    // Answers and closes the connection once the answer is out (after the rest of the body).
    void fail(int status, const QString &message, const QString &code)
    {
        send(HttpServer::errorResponse(status, message, code), false);
        m_closing = true;
        m_buffer.clear();
        m_drainLeft = 0;
        // disconnectFromHost still sends what is queued before it closes. A 413 stays open
        // instead, for read to drain the body.
        if (status != 413)
            m_socket->disconnectFromHost();
    }

    void send(const Response &response, bool keepAlive)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        out += response.body;
        m_socket->write(out);
    }

    QTcpSocket *m_socket;
    // Refers to the HttpServer's own member, so the constructor must not be given a temporary.
    const HttpServer::Handler &m_handler;
    QTimer m_idle;
    QByteArray m_buffer;
    Request m_request;
    bool m_haveHead = false;
    bool m_keepAlive = true;
    bool m_closing = false;
    qsizetype m_contentLength = 0;
    qint64 m_drainLeft = 0;
    qint64 m_drained = 0;
};

} // namespace

HttpServer::HttpServer(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

bool HttpServer::listen(const QHostAddress &address, quint16 port, const QSslConfiguration *tls, QString *error)
{
    if (tls) {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(*tls);
        server->setHandshakeTimeout(idleMs);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // Preferred to newConnection because with TLS a socket joins the queue only after its
    // handshake, so accept finds it ready.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::accept);
    if (!m_server->listen(address, port)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 HttpServer::port() const { return m_server ? m_server->serverPort() : 0; }

Response HttpServer::errorResponse(int status, const QString &message, const QString &code)
{
    // A one-element array gives the escaped JSON text of each string.
    const auto quoted = [](const QString &text) {
        // Compact text of ["Malformed header"] is 20 bytes; dropping the two brackets leaves the
        // 18 of the quoted string.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    return {status, "{\"error\":" + quoted(message) + ",\"code\":" + quoted(code) + "}"};
}

void HttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= maxConnections) {
            // Refused without an answer. The socket belongs to m_server and would otherwise stay
            // in memory as long as the server does.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        auto *connection = new Connection(socket, m_handler, this);
        // Counts down only when the object is really gone. Connecting after construction is in
        // time even for a socket already dead, because deleteLater waits for the event loop.
        connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
    }
}

} // namespace devbackend
