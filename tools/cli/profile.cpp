/*
 * Runs a command's coroutine on the user's restored profile inside Qt's event loop and turns its
 * outcome into an exit code. The controller is built from the system environment plus the address
 * override, restored, and only then handed to the command's body. The override therefore has to be
 * set before the controller is built. Exceptions from restoring or from the body end as a message
 * on standard error and code 1.
 */
#include "profile.h"

#include "controller/appcontroller.h"
#include "controller/systemenvironment.h"
#include "core/failure.h"
#include "output.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <string>

namespace velmora::cli {

namespace {
std::optional<QString> g_apiOverride;
}

void setApiOverride(std::optional<QString> baseUrls) { g_apiOverride = std::move(baseUrls); }

AppEnvironment profileEnvironment()
{
    AppEnvironment environment = systemEnvironment();
    if (g_apiOverride)
        environment.apiBaseUrls = g_apiOverride;
    return environment;
}

QCoro::Task<> restoreProfile(AppController &controller)
{
    co_await controller.restore();
    co_await controller.restoreRefreshDone();
}

int runOnProfile(const std::function<QCoro::Task<int>(AppController &)> &body)
{
    AppController controller(profileEnvironment());
    int code = 1;
    // Keeps the task until exec() returns; declared after the controller, it is destroyed before
    // it.
    std::optional<QCoro::Task<>> running;
    // Started inside the event loop, so that its exit() ends the loop even when it completes
    // without waiting for anything.
    QTimer::singleShot(0, &controller, [&] {
        // The lambda captures nothing, because its closure is gone before the coroutine ends; the
        // references it takes point to objects that outlive exec().
        running.emplace([](AppController &c, const std::function<QCoro::Task<int>(AppController &)> &run,
                           int &result) -> QCoro::Task<> {
            try {
                co_await restoreProfile(c);
                result = co_await run(c);
            } catch (const Failure &failure) {
                result = fail(failure.message());
            } catch (const std::exception &failure) {
                result = fail(QString::fromLocal8Bit(failure.what()));
            }
            QCoreApplication::exit(result);
        }(controller, body, code));
    });
    QCoreApplication::exec();
    return code;
}

std::optional<QString> readInputLine()
{
    std::string line;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(char(c));
    }
    // An empty line gives an empty string; only input that ends before any byte gives none.
    if (!any)
        return std::nullopt;
    return QString::fromStdString(line).trimmed();
}

} // namespace velmora::cli
