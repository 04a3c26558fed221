#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>

namespace velmora::bench {

namespace detail {
inline QCoro::Task<> await(QCoro::Task<> task, bool &done, std::exception_ptr &error, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the event loop until `task` completes; rethrows its failure.
inline void run(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto running = detail::await(std::move(task), done, error, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace velmora::bench
