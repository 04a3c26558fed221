#pragma once

#include <QCoroTask>

#include <source_location>

namespace velmora {

// Starts `work` without waiting for it. A failure it meets is logged with the place that
// started it, never dropped unseen: work started this way must handle the failures it
// expects itself, so what reaches here is a fault.
void spawn(QCoro::Task<> work, std::source_location where = std::source_location::current());

template<typename T>
void spawn(QCoro::Task<T> work, std::source_location where = std::source_location::current())
{
    spawn([](QCoro::Task<T> running) -> QCoro::Task<> { co_await std::move(running); }(std::move(work)), where);
}

} // namespace velmora
