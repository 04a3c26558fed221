#include "platform/platform.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace velmora::platform {

namespace {

std::function<void()> *g_stop = nullptr;
std::atomic<bool> g_quitting{false};

// Windows calls this on a thread of its own.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !g_stop)
        return FALSE;
    QMetaObject::invokeMethod(app, [] { (*g_stop)(); }, Qt::QueuedConnection);
    // After these three Windows ends the process as soon as this handler returns: give the
    // event loop a few seconds to run `stop` (disconnecting resets the system proxy).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int waited = 0; waited < 4500 && !g_quitting; waited += 50)
            Sleep(50);
    }
    return TRUE;
}

} // namespace

void useBinaryStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool standardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool onStopRequest(std::function<void()> stop)
{
    if (g_stop)
        return false;
    g_stop = new std::function<void()>(std::move(stop));
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

} // namespace velmora::platform
