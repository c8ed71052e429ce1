#pragma once

#include "TestSupport.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quelton::test {

namespace detail {

template <typename T>
QCoro::Task<void> runTask(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error,
                          bool &done)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<void> runTask(QCoro::Task<void> task, std::exception_ptr &error, bool &done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

} // namespace detail

// Runs the event loop until `task` ends and returns its value or rethrows its
// exception (QCoro::waitFor swallows exceptions and then never returns).
template <typename T>
T awaitTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        detail::runTask(std::move(task), error, done);
        if (!waitUntil([&] { return done; }, timeout))
            throw std::runtime_error("the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        detail::runTask(std::move(task), result, error, done);
        if (!waitUntil([&] { return done; }, timeout))
            throw std::runtime_error("the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

template <typename T>
T awaitTask(QCoro::Task<T> &task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    return awaitTask(std::move(task), timeout);
}

} // namespace quelton::test
