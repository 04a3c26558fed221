#include "platformhost.h"

#include "console.h"
#include "titlebar.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWindow>

#include <objbase.h>
#include <windows.h>

namespace velmora::host {

namespace {

bool comInitialized = false;

const QString kThemerName = QStringLiteral("velmora-titlebar-themer");

// Lives as a child of its window and follows the light or dark setting in the window's title
// bar, while the window lives.
class TitleBarThemer final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TitleBarThemer(QWindow &window)
        : QObject(&window)
        , m_window(window)
    {
        setObjectName(kThemerName);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto *msg = static_cast<const MSG *>(message);
        if (win32::isThemeChangeMessage(msg->message) && m_window.handle() && msg->hwnd == handleOf(m_window))
            win32::applyTitleBarTheme(msg->hwnd);
        return false;
    }

    static HWND handleOf(QWindow &window) { return reinterpret_cast<HWND>(window.winId()); }

private:
    QWindow &m_window;
};

// The application icon from Velmora.exe's resources (IDI_ICON1 in velmora.rc), at the sizes
// the title bar, the taskbar and Alt+Tab ask for; empty when the resource is missing.
QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
        auto *handle = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        if (!handle)
            continue;
        const QImage image = QImage::fromHICON(handle);
        DestroyIcon(handle);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

void prepareProcess()
{
    win32::attachConsoleForDebugging();
    // S_FALSE (already initialized on this thread) must be balanced too.
    comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void finishProcess()
{
    if (comInitialized)
        CoUninitialize();
    comInitialized = false;
}

void decorateWindow(QWindow &window)
{
    // The taskbar button and the title bar show Velmora's own icon, not Windows' default one.
    if (const QIcon icon = applicationIcon(); !icon.isNull())
        window.setIcon(icon);
    // winId() creates the native window, so the title bar is right before it first shows.
    win32::applyTitleBarTheme(TitleBarThemer::handleOf(window));
    if (!window.findChild<QObject *>(kThemerName, Qt::FindDirectChildrenOnly))
        new TitleBarThemer(window);
}

void concealWindow(QWindow &window) { win32::setCloaked(TitleBarThemer::handleOf(window), true); }

void revealWindow(QWindow &window) { win32::setCloaked(TitleBarThemer::handleOf(window), false); }

} // namespace velmora::host
