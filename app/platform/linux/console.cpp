#include "platform/platform.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace velmora::platform {

namespace {

// A signal becomes a byte on a pipe, read by the event loop: a signal handler may do little
// more than write(2).
int g_stopPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_stopPipe[1], &byte, 1);
}

} // namespace

void useBinaryStandardStreams() {}

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool onStopRequest(std::function<void()> stop)
{
    if (g_stopPipe[0] >= 0 || ::pipe(g_stopPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_stopPipe[0], &byte, 1);
        stop();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    return true;
}

} // namespace velmora::platform
