/*
 * Serves scripted HTTP replies to the client under test, driven by signals, so nothing is accepted
 * or answered unless the test runs the event loop. A pending socket goes to serve(), which gathers
 * bytes until one request is whole, records it and asks the handler for a Reply; answer() then
 * writes it in the way its kind names. Held requests wait in m_held until release() gives them a
 * reply. Buffers, counters and timers belong to their socket and go when it is deleted after the
 * client disconnects.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::test {

// A tiny HTTP/1.1 server on loopback for one test: it records each request and answers it
// the way the test says, including the ways a real server fails (no answer, a drip, a
// flood, a cut connection). Given a TLS configuration (a certificate and its key), it
// speaks HTTPS.
class LoopbackHttp : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        // A header sent twice keeps its last value, since insert() replaces the earlier one.
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        enum class Kind { Normal, Silent, Drip, Flood, Cut, Held } kind = Kind::Normal;
        qint64 floodBytes = 0; // Flood: a body this long, sent as fast as the client reads
        // Added after the built-in lines without replacing them: a Content-Type given here goes
        // out as a second one.
        QList<std::pair<QByteArray, QByteArray>> headers; // more header lines
        bool sized = true; // false: no Content-Length, the body ends with the connection
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit LoopbackHttp(Handler handler = {}, std::optional<QSslConfiguration> tls = std::nullopt)
        : m_handler(std::move(handler))
        , m_tls(tls.has_value())
    {
        if (tls) {
            auto *server = new QSslServer;
            server->setSslConfiguration(*tls);
            m_server.reset(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        // Port 0 lets the system pick a free port, so servers living at the same time do not
        // collide; url() reports the one chosen.
        m_server->listen(QHostAddress::LocalHost, 0);
        const auto take = [this] {
            // One signal can stand for several connections, and both signals below lead here. The
            // loop empties the queue, and a call that finds it empty does nothing, so no socket is
            // served twice.
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        };
        QObject::connect(m_server.get(), &QTcpServer::newConnection, this, take);
        // A TLS connection is pending only once its handshake is done, which newConnection
        // does not tell.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, take);
    }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers the requests held so far (Kind::Held): `answer` makes each one's reply.
    void release(const Handler &answer)
    {
        // The member is emptied before the loop because answer() can append to m_held, which must
        // not change while it is being walked.
        const auto held = std::exchange(m_held, {});
        // The pointer is null once the client has disconnected and its socket was deleted; such a
        // request is dropped without asking for a reply.
        for (const auto &[socket, request] : held)
            if (socket)
                this->answer(socket, answer(request));
    }
    // Entries whose client has since gone count too, until release() clears them.
    qsizetype heldCount() const { return m_held.size(); }
    QString url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_server->serverPort()); }
    const QList<Request> &requests() const { return m_requests; }

    // A base address on which nothing listens.
    static QString deadUrl()
    {
        // Listening for a moment finds a port that was free; after close() a connection to it is
        // refused, as long as no other program takes the port meanwhile.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

private:
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so the bytes must outlive one readyRead call; the buffer
        // is freed with its socket.
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unreadable length counts as 0, so the request is then taken to end with
            // its head.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // With the blank line found at byte 100 and a length of 20, the request is whole at
            // 124 bytes. Until then the buffer stays untouched and is parsed afresh on the next
            // bytes, so nothing is recorded twice.
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->remove(0, headEnd + 4 + length);
            // Recorded before the handler runs: the Held branch of answer() takes its request from
            // the end of this list.
            m_requests.append(request);
            answer(socket, m_handler ? m_handler(request) : Reply{});
        });
    }

    static QByteArray head(const Reply &reply, qint64 length)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType + "\r\n";
        head += reply.sized ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray("Connection: close\r\n");
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        return head + "\r\n";
    }

    void answer(QTcpSocket *socket, const Reply &reply)
    {
        switch (reply.kind) {
        case Reply::Kind::Normal:
            socket->write(head(reply, reply.body.size()) + reply.body);
            if (!reply.sized)
                socket->disconnectFromHost();
            return;
        case Reply::Kind::Silent:
            return;
        case Reply::Kind::Held:
            m_held.append({QPointer<QTcpSocket>(socket), m_requests.last()});
            return;
        case Reply::Kind::Cut:
            // The head promises 100 bytes more than follow: the default body of 2 bytes is
            // announced as 102, so a client counting bytes sees the reply cut short.
            socket->write(head(reply, reply.body.size() + 100) + reply.body);
            socket->flush();
            socket->disconnectFromHost();
            return;
        case Reply::Kind::Drip: {
            // The head at once, then the body one byte a second, stopping with the socket.
            socket->write(head(reply, reply.body.size()));
            // As a child of the socket the timer dies with it, so no tick can reach a deleted
            // socket.
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body = reply.body, sent = qsizetype(0)]() mutable {
                // A body of 3 bytes goes out at about 1, 2 and 3 s; the fourth tick finds nothing
                // left and stops the timer, leaving the connection open.
                if (sent >= body.size() || socket->state() != QAbstractSocket::ConnectedState) {
                    timer->stop();
                    return;
                }
                socket->write(body.mid(sent++, 1));
            });
            timer->start(1000);
            return;
        }
        case Reply::Kind::Flood: {
            socket->write(head(reply, reply.floodBytes));
            // On the heap because refill is copied into the connection below and also called
            // directly; both copies must advance the same count.
            auto *sent = new qint64(0);
            QObject::connect(socket, &QObject::destroyed, [sent] { delete sent; });
            const QByteArray chunk(64 * 1024, ' ');
            const qint64 total = reply.floodBytes;
            auto refill = [socket, sent, chunk, total, sized = reply.sized] {
                // Stops while 1 MiB waits to be sent and goes on at the next bytesWritten, so a
                // flood of any length needs little memory and moves at the client's pace.
                while (*sent < total && socket->bytesToWrite() < 1024 * 1024) {
                    const qint64 n = std::min<qint64>(chunk.size(), total - *sent);
                    socket->write(chunk.constData(), n);
                    *sent += n;
                    if (*sent == total && !sized)
                        socket->disconnectFromHost();
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
            return;
        }
        }
    }

    Handler m_handler;
    bool m_tls;
    std::unique_ptr<QTcpServer> m_server;
    QList<Request> m_requests;
    QList<std::pair<QPointer<QTcpSocket>, Request>> m_held;
};

} // namespace velmora::test
