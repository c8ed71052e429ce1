#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace quelton {

// One worker thread that runs submitted jobs one at a time, in the order they
// were submitted (the "com.quelt.<component>" queues). The thread is named
// after the label.
//
// Threads: `post`/`run` may be called from any thread, including the queue's
// own (the job then runs after the current one). The destructor drains the
// queue and joins the thread; it must not run on the queue's own thread.
class SerialQueue
{
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QString label() const { return m_label; }
    bool isCurrent() const { return QThread::currentThread() == m_thread.get(); }

    // Fire and forget.
    void post(std::function<void()> job);

    // Runs `job` on the queue; its result (or exception) arrives in the future.
    template <typename F> auto run(F job) -> QFuture<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                } else {
                    promise->addResult(job());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Blocks the caller until every job submitted before this call has run.
    void drain();

private:
    QString m_label;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread; queued calls target it
};

} // namespace quelton
