#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace velmora::test {

// Runs the event loop until `task` completes (at most `limitMs`), then returns its value
// or rethrows its exception. Tests only: the app never blocks on a task.
template <typename T> T runTask(QCoro::Task<T> task, int limitMs = 20000)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    if (!done) {
        QTimer::singleShot(limitMs, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("task did not complete in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runTask(QCoro::Task<> task, int limitMs = 20000)
{
    runTask([](QCoro::Task<> t) -> QCoro::Task<int> {
        co_await std::move(t);
        co_return 0;
    }(std::move(task)), limitMs);
}

// Runs the event loop until `predicate` holds, at most `limitMs`.
template <typename P> bool waitUntil(P predicate, int limitMs = 5000)
{
    QEventLoop loop;
    QTimer poll;
    poll.start(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, [&] { loop.quit(); });
    if (!predicate())
        loop.exec();
    return predicate();
}

} // namespace velmora::test
