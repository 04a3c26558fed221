/*
 * Serves each client from one readyRead handler that collects bytes until it can tell a SOCKS5
 * greeting from an HTTP request, then either answers and closes or opens a second socket to the
 * target and copies bytes both ways. It all runs from signals, so the owning thread must keep its
 * event loop running. The client socket owns its upstream socket, and both go when the client
 * disconnects.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace velmora::test {

// A stand-in for a local mixed inbound on loopback: HTTP CONNECT requests are recorded
// ("127.0.0.1:4433") and relayed to their target; a SOCKS5 greeting (as the tunnel's watch
// sends) is answered and closed.
class ConnectProxy : public QObject {
public:
    // Listens on `port` (0: any free one); check listening().
    explicit ConnectProxy(quint16 port = 0)
    {
        m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QNetworkProxy proxy() const { return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port()); }
    // In order of arrival, repeats included; a target is listed before the connection to it is
    // tried, so a failed one appears too.
    const QList<QByteArray> &targets() const { return m_targets; }

private:
    void serve(QTcpSocket *client)
    {
        // The request head can arrive in several reads, so the buffer has to outlive this call; it
        // is freed with the socket.
        auto *head = new QByteArray;
        QObject::connect(client, &QObject::destroyed, [head] { delete head; });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
            // This handler stays connected after the switch to relaying; reading here would
            // swallow bytes meant for the target.
            if (client->property("relaying").toBool())
                return;
            head->append(client->readAll());
            if (head->startsWith('\x05')) {
                // Version 5, no authentication. QByteArrayLiteral keeps the length, so the zero
                // byte is sent too.
                client->write(QByteArrayLiteral("\x05\x00"));
                client->disconnectFromHost();
                return;
            }
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> request = head->left(head->indexOf("\r\n")).split(' ');
            if (request.value(0) != "CONNECT") {
                client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const QByteArray target = request.value(1);
            m_targets.append(target);
            const QByteArray rest = head->mid(end + 4);
            client->setProperty("relaying", true);
            auto *upstream = new QTcpSocket(client);
            // Otherwise an application-wide proxy would apply, and one pointing here would make
            // the proxy call itself.
            upstream->setProxy(QNetworkProxy::NoProxy);
            QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!rest.isEmpty())
                    upstream->write(rest);
                // Bytes that came while the upstream was connecting still wait in the client's
                // buffer, and readyRead is not repeated for them. They follow `rest` to keep the
                // order.
                if (client->bytesAvailable())
                    upstream->write(client->readAll());
                QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
                QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) {
                client->disconnectFromHost();
            });
            const qsizetype colon = target.lastIndexOf(':');
            upstream->connectToHost(QString::fromLatin1(target.left(colon)), quint16(target.mid(colon + 1).toUInt()));
        });
    }

    QTcpServer m_server;
    QList<QByteArray> m_targets;
};

} // namespace velmora::test
