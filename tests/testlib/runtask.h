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
namespace detail {
// The state lives in parameters, not lambda captures: a coroutine lambda's captures die
// with the temporary lambda object, long before the coroutine resumes.
template <typename T>
QCoro::Task<> await(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T> T runTask(QCoro::Task<T> task, int limitMs = 20000)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto running = detail::await(std::move(task), value, error, done, loop);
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

namespace detail {
inline QCoro::Task<int> asInt(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return 0;
}
} // namespace detail

inline void runTask(QCoro::Task<> task, int limitMs = 20000)
{
    runTask(detail::asInt(std::move(task)), limitMs);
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
