#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quelton::ml {
class LanguageModel;
}

namespace quelton {

// Runs work on loaded models on worker threads, one job at a time per model
// id, in the order the jobs were queued; jobs of different models run side by
// side. Plain generations and Ask AI questions both go through it, so two of
// them never run on one model at once.
//
// Threads: enqueue, Ticket::cancel and the destructor on the GUI thread (the
// thread that owns the queue). `Work` runs on a worker; `Done` on the GUI
// thread after the work returned, never after the queue is gone. Work posts
// its own results to the GUI thread with `post`, which keeps them ahead of
// `Done`.
class ModelJobQueue : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<void(const std::shared_ptr<ml::LanguageModel> &, std::stop_token)>;
    // null: the work finished; otherwise its exception (MlError Cancelled when cancelled).
    using Done = std::function<void(std::exception_ptr)>;

    // One queued or running job.
    class Ticket : public std::enable_shared_from_this<Ticket>
    {
    public:
        // Asks the job to stop: a queued job ends at once (Done with the
        // cancellation), a running one at its next check of the stop token.
        void cancel();
        bool isCancelled() const { return m_stop.stop_requested(); }
        // Blocks until the job's work has returned or the job was dropped
        // unrun. Not on a worker of the queue.
        void waitUntilEnded();

    private:
        friend class ModelJobQueue;
        enum class State
        {
            Queued,
            Running,
            Ended
        };
        void markEnded();

        ModelJobQueue *m_queue = nullptr; // GUI thread only
        QString m_modelID;
        std::shared_ptr<ml::LanguageModel> m_model;
        Work m_work;
        Done m_done;
        std::stop_source m_stop;
        std::mutex m_mutex; // guards m_state
        std::condition_variable m_ended;
        State m_state = State::Queued;
    };

    explicit ModelJobQueue(QObject *parent = nullptr);
    // Cancels every job and waits for the running ones to return.
    ~ModelJobQueue() override;

    std::shared_ptr<Ticket> enqueue(const QString &modelID, std::shared_ptr<ml::LanguageModel> model,
                                    Work work, Done done);
    // Cancels every job of one model (queued and running).
    void cancelAll(const QString &modelID);
    // Whether a job of `modelID` is running or queued.
    bool isBusy(const QString &modelID) const;

    // Runs `f` on the GUI thread, in posting order, unless the queue is gone.
    // Any thread.
    void post(std::function<void()> f);

    // The pool for other model work of the owner (loading).
    QThreadPool &pool() { return m_pool; }

private:
    void startNext(const QString &modelID);
    void finish(const std::shared_ptr<Ticket> &ticket, std::exception_ptr error);
    void dropQueued(const std::shared_ptr<Ticket> &ticket);

    QThreadPool m_pool;
    QHash<QString, std::deque<std::shared_ptr<Ticket>>> m_queued;
    QHash<QString, std::shared_ptr<Ticket>> m_running;
};

} // namespace quelton
