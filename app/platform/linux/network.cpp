#include "platform/platform.h"

#include <QDBusConnection>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace velmora::platform {

namespace {

// Routes and addresses of both families from rtnetlink, and logind's word that the machine
// woke. What arrives is only a hint: the owner checks the tunnel itself, once per burst.
class LinuxNetworkWatch : public QObject, public NetworkWatch {
    Q_OBJECT
public:
    explicit LinuxNetworkWatch(std::function<void()> changed)
        : m_changed(std::move(changed))
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(300); // a link change comes as a burst of route and address messages
        connect(&m_settle, &QTimer::timeout, this, [this] { m_changed(); });

        m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (m_socket >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
            if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
                connect(m_notifier, &QSocketNotifier::activated, this, &LinuxNetworkWatch::drain);
            } else {
                ::close(m_socket);
                m_socket = -1;
            }
        }
        // Without a system bus (a container, a test namespace) there is no resume to hear of.
        QDBusConnection system = QDBusConnection::systemBus();
        if (system.isConnected())
            system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
    }

    ~LinuxNetworkWatch() override
    {
        delete m_notifier;
        if (m_socket >= 0)
            ::close(m_socket);
    }

private Q_SLOTS:
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping)
            m_settle.start();
    }

private:
    void drain()
    {
        // The messages' content does not matter: any route, address or link change counts.
        std::array<char, 8192> buffer;
        bool any = false;
        while (::recv(m_socket, buffer.data(), buffer.size(), 0) > 0)
            any = true;
        if (any)
            m_settle.start();
    }

    std::function<void()> m_changed;
    QTimer m_settle;
    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

std::unique_ptr<NetworkWatch> watchNetwork(std::function<void()> changed)
{
    return std::make_unique<LinuxNetworkWatch>(std::move(changed));
}

} // namespace velmora::platform

#include "network.moc"
