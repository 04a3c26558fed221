#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

namespace velmora::test {

// A UDP socket on loopback that answers a QUIC long-header packet as a QUIC server meets an
// unknown version: with a Version Negotiation packet. It answers from the event loop, so the
// test must run it (runTask does).
class QuicResponder {
public:
    enum class Mode {
        Negotiate,      // the ids echoed as QUIC wants them: what we sent as source is the reply's destination
        SameIds,        // the ids echoed unswapped (the reply of something that is not a QUIC server)
        SkipFirst,      // silent to the first packet, answers from the second on (a lost datagram)
        Silent,         // never answers
    };
    explicit QuicResponder(Mode mode, const QHostAddress &address = QHostAddress::LocalHost)
        : m_mode(mode)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        EXPECT_TRUE(m_socket.bind(address, 0));
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { answer(); });
    }
    quint16 port() const { return m_socket.localPort(); }
    int received() const { return m_received; }

private:
    void answer()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            const QByteArray in = datagram.data();
            if (++m_received == 1 && m_mode == Mode::SkipFirst)
                continue;
            if (m_mode == Mode::Silent || in.size() < 7 || !(in[0] & 0x80))
                continue;
            const int dcidLength = quint8(in[5]);
            if (in.size() < 7 + dcidLength)
                continue;
            const QByteArray dcid = in.mid(6, dcidLength);
            const int scidLength = quint8(in[6 + dcidLength]);
            const QByteArray scid = in.mid(7 + dcidLength, scidLength);
            const bool swap = m_mode != Mode::SameIds;
            QByteArray reply;
            reply.append(char(0x80 | 0x2a));
            reply.append(4, '\0'); // version 0: Version Negotiation
            reply.append(char((swap ? scid : dcid).size())).append(swap ? scid : dcid);
            reply.append(char((swap ? dcid : scid).size())).append(swap ? dcid : scid);
            char version[4];
            qToBigEndian<quint32>(1, version);
            reply.append(version, 4);
            m_socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }

    Mode m_mode;
    QUdpSocket m_socket;
    int m_received = 0;
};

} // namespace velmora::test
