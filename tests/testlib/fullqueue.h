#pragma once

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {

// A listening port whose queue of connections is full, so a new connection to it stays
// unanswered (its opening packet is dropped) until release() lets the queue drain; the
// client's own retry then gets through, a second or so later.
class FullQueue {
public:
    explicit FullQueue(const QHostAddress &address, quint16 port = 0)
    {
        m_server.setListenBacklogSize(1);
        EXPECT_TRUE(m_server.listen(address, port)) << "port " << port << " is taken";
        m_server.pauseAccepting();
        for (int i = 0; i < 8; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->setProxy(QNetworkProxy::NoProxy);
            filler->connectToHost(address, m_server.serverPort());
            const bool answered = filler->waitForConnected(300);
            m_fillers.push_back(std::move(filler));
            if (!answered)
                return;
        }
        ADD_FAILURE() << "the queue never filled";
    }
    quint16 port() const { return m_server.serverPort(); }
    void release() { m_server.resumeAccepting(); }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

} // namespace velmora::test
