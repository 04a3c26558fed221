#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace velmora::test {

// A local proxy that answers every request itself: with 204, 503, a reset (or one reset, then
// 204), a 204 after 9 s, or not at all; a SOCKS5 greeting it answers as a mixed inbound does.
class StandInProxy : public QTcpServer {
public:
    StandInProxy(quint16 port, QByteArray behaviour)
        : m_behaviour(std::move(behaviour))
    {
        EXPECT_TRUE(listen(QHostAddress::LocalHost, port)) << "port " << port << " is taken";
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray asked = socket->readAll();
                    // A mixed inbound also speaks SOCKS5: the connection's watch asks it so.
                    if (asked.startsWith("\x05")) {
                        socket->write(QByteArrayLiteral("\x05\x00"));
                        return;
                    }
                    if (!asked.contains("\r\n\r\n"))
                        return;
                    if (m_behaviour == "204")
                        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    else if (m_behaviour == "503")
                        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    else if (m_behaviour == "reset")
                        socket->abort();
                    else if (m_behaviour == "reset once") {
                        m_behaviour = "204";
                        socket->abort();
                    }
                    else if (m_behaviour == "204 after 9 s")
                        QTimer::singleShot(9000, socket, [socket] {
                            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                            socket->disconnectFromHost();
                        });
                    if (m_behaviour == "204" || m_behaviour == "503")
                        socket->disconnectFromHost();
                });
            }
        });
    }

    // What it does with the next requests.
    void setBehaviour(QByteArray behaviour) { m_behaviour = std::move(behaviour); }

private:
    QByteArray m_behaviour;
};

} // namespace velmora::test
