#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tesmor {

// The outcome of a task run on a worker: its value or the exception it threw. Carrying the
// exception ourselves keeps its real type (QtConcurrent would wrap it in QUnhandledException).
template<typename T>
struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template<>
struct WorkerOutcome<void> {
    std::exception_ptr error;

    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

// Starts `work` on `pool` and returns a future of its outcome; never throws through the future.
template<typename F, typename R = std::invoke_result_t<F>>
QFuture<WorkerOutcome<R>> submitTo(QThreadPool *pool, F work)
{
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        WorkerOutcome<R> outcome;
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

// Runs blocking `work` on `pool` and resumes the awaiting coroutine on its own thread with the
// result, or with the original exception rethrown.
template<typename F, typename R = std::invoke_result_t<F>>
QCoro::Task<R> runOn(QThreadPool *pool, F work)
{
    auto outcome = co_await submitTo(pool, std::move(work));
    co_return outcome.take();
}

} // namespace tesmor
