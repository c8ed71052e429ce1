#pragma once

#include <QFuture>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace quelton {

// The one serial queue of transcription work: live chunks, the launch
// catch-up and the re-index each hand their per-recording work here, so two
// jobs never work on one recording (or compete for the recogniser) at once.
// Jobs run strictly one after the other in the order they were queued.
//
// A job must never wait for a job queued after it (that one cannot start
// before it ends).
//
// Threads: the GUI thread; jobs are coroutines resumed there.
class TranscriptionJobQueue
{
public:
    TranscriptionJobQueue();
    ~TranscriptionJobQueue();

    // Queues `job` for `recordingID` and finishes when the job has ended. A
    // job's exception is caught and logged.
    QCoro::Task<> run(QString recordingID, std::function<QCoro::Task<>()> job);

    // Whether a job for the recording is queued or running.
    bool isPending(const QString &recordingID) const;
    int pendingCount() const;

private:
    struct State
    {
        QFuture<void> tail;
        QHash<QString, int> pending;
        int total = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quelton
