#include "TranscriptionJobQueue.h"

#include "store/DebugLog.h"

#include <QPromise>

#include <QCoro/QCoroFuture>

#include <exception>

namespace quelton {

TranscriptionJobQueue::TranscriptionJobQueue() : m_state(std::make_shared<State>()) {}

TranscriptionJobQueue::~TranscriptionJobQueue() = default;

QCoro::Task<> TranscriptionJobQueue::run(QString recordingID, std::function<QCoro::Task<>()> job)
{
    // The state is shared so a job still waiting when the queue goes away
    // touches nothing freed.
    std::shared_ptr<State> state = m_state;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> previous = std::exchange(state->tail, done->future());
    ++state->pending[recordingID];
    ++state->total;
    auto settle = qScopeGuard([state, done, recordingID] {
        if (--state->pending[recordingID] <= 0)
            state->pending.remove(recordingID);
        --state->total;
        done->finish();
    });
    if (previous.isValid() && !previous.isFinished())
        co_await previous;
    try {
        co_await job();
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Transcription job for %1 failed: %2")
                     .arg(recordingID, QString::fromUtf8(e.what())));
    } catch (...) {
        debugLog(QStringLiteral("Transcription job for %1 failed").arg(recordingID));
    }
}

bool TranscriptionJobQueue::isPending(const QString &recordingID) const
{
    return m_state->pending.contains(recordingID);
}

int TranscriptionJobQueue::pendingCount() const
{
    return m_state->total;
}

} // namespace quelton
