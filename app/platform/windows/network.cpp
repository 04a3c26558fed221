#include "platform/platform.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
// clang-format on

namespace velmora::platform {

namespace {

// The IP helper's route and address notifications (they arrive on a thread of Windows'
// own, and are handed to this one), and the power broadcast of a resume that the
// application's windows receive. Only hints: the owner checks the tunnel itself, once per burst.
class WindowsNetworkWatch final : public QObject, public NetworkWatch, public QAbstractNativeEventFilter {
public:
    explicit WindowsNetworkWatch(std::function<void()> changed)
        : m_changed(std::move(changed))
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(300);
        QObject::connect(&m_settle, &QTimer::timeout, this, [this] { m_changed(); });
        NotifyRouteChange2(AF_UNSPEC, &WindowsNetworkWatch::routeChanged, this, FALSE, &m_routes);
        NotifyUnicastIpAddressChange(AF_UNSPEC, &WindowsNetworkWatch::addressChanged, this, FALSE, &m_addresses);
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installNativeEventFilter(this);
    }

    ~WindowsNetworkWatch() override
    {
        // Waits for a callback under way, so none reaches a watch that is gone.
        if (m_routes)
            CancelMibChangeNotify2(m_routes);
        if (m_addresses)
            CancelMibChangeNotify2(m_addresses);
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
                m_settle.start();
        }
        return false;
    }

private:
    static void WINAPI routeChanged(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE)
    {
        static_cast<WindowsNetworkWatch *>(context)->hint();
    }
    static void WINAPI addressChanged(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE)
    {
        static_cast<WindowsNetworkWatch *>(context)->hint();
    }
    void hint()
    {
        QMetaObject::invokeMethod(this, [this] { m_settle.start(); }, Qt::QueuedConnection);
    }

    std::function<void()> m_changed;
    QTimer m_settle;
    HANDLE m_routes = nullptr;
    HANDLE m_addresses = nullptr;
};

} // namespace

std::unique_ptr<NetworkWatch> watchNetwork(std::function<void()> changed)
{
    return std::make_unique<WindowsNetworkWatch>(std::move(changed));
}

} // namespace velmora::platform
