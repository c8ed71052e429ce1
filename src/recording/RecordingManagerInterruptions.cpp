// Sleep, wake, power-off and screen-lock interruptions, and the stop that
// quitting waits for.
#include "RecordingManager.h"

#include "recording/ChunkKeeper.h"

#include "core/ClockSleep.h"
#include "platform/session/SessionEvents.h"
#include "store/DebugLog.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

namespace quelton {

namespace {

constexpr auto kResumeDelayAfterWake = std::chrono::seconds(1);
constexpr auto kQuitPollInterval = std::chrono::milliseconds(20);

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void RecordingManager::setupSystemEventObservers(SessionEvents *events)
{
    if (!events) {
        m_ownSessionEvents = std::make_unique<SessionEvents>();
        events = m_ownSessionEvents.get();
    }
    m_sessionEvents = events;
    connect(events, &SessionEvents::willSleep, this, &RecordingManager::handleWillSleep);
    connect(events, &SessionEvents::didWake, this, &RecordingManager::handleDidWake);
    connect(events, &SessionEvents::willPowerOff, this, &RecordingManager::handleWillPowerOff);
    connect(events, &SessionEvents::screenLocked, this, &RecordingManager::handleScreenLocked);
    connect(events, &SessionEvents::screenUnlocked, this, &RecordingManager::handleScreenUnlocked);
    events->start();
}

void RecordingManager::handleWillSleep()
{
    debugLog(QStringLiteral("💤 System will sleep"));
    pauseThenReleaseSleepDelay();
}

void RecordingManager::handleDidWake()
{
    debugLog(QStringLiteral("☀️ System did wake"));
    resumeAfterWake();
}

void RecordingManager::handleWillPowerOff()
{
    debugLog(QStringLiteral("🔌 System will power off"));
    stopBothForPowerOff();
}

void RecordingManager::handleScreenLocked()
{
    debugLog(QStringLiteral("🔒 Screen locked"));
    m_isScreenLocked = true;
    pauseForInterruption();
}

void RecordingManager::handleScreenUnlocked()
{
    debugLog(QStringLiteral("🔓 Screen unlocked"));
    m_isScreenLocked = false;
    resumeAfterInterruption();
}

QCoro::Task<> RecordingManager::pauseForInterruption()
{
    QPointer<RecordingManager> self = this;
    if (m_isRecording) {
        debugLog(QStringLiteral("⏸️ Pausing Video for interruption..."));
        m_shouldResumeRecordingAfterInterruption = true;
        co_await stopRecording(true);
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio) {
        debugLog(QStringLiteral("⏸️ Pausing Audio for interruption..."));
        m_shouldResumeAudioRecordingAfterInterruption = true;
        co_await stopAudioRecording(true);
    }
}

void RecordingManager::setResumeGuard(std::function<bool()> guard)
{
    m_resumeGuard = std::move(guard);
}

QCoro::Task<> RecordingManager::resumeAfterInterruption()
{
    QPointer<RecordingManager> self = this;
    debugLog(QStringLiteral("▶️ Handling interruption end. ResumeVideo=") +
             boolText(m_shouldResumeRecordingAfterInterruption) + QStringLiteral(", ResumeAudio=") +
             boolText(m_shouldResumeAudioRecordingAfterInterruption));
    const bool wantsResume =
        m_shouldResumeRecordingAfterInterruption || m_shouldResumeAudioRecordingAfterInterruption;
    if (wantsResume && m_resumeGuard && !m_resumeGuard()) {
        // Whoever may record again starts it; a later wake or unlock does not.
        m_shouldResumeRecordingAfterInterruption = false;
        m_shouldResumeAudioRecordingAfterInterruption = false;
        debugLog(QStringLiteral("▶️ Recording not resumed: not signed in"));
        co_return;
    }
    if (m_shouldResumeRecordingAfterInterruption) {
        m_shouldResumeRecordingAfterInterruption = false;
        co_await startRecording();
        if (!self)
            co_return;
    }
    if (m_shouldResumeAudioRecordingAfterInterruption) {
        m_shouldResumeAudioRecordingAfterInterruption = false;
        co_await startAudioRecording();
    }
}

// A machine that wakes to a locked screen stays paused: the unlock resumes.
QCoro::Task<> RecordingManager::resumeAfterWake()
{
    QPointer<RecordingManager> self = this;
    co_await clockSleep(kResumeDelayAfterWake);
    if (!self)
        co_return;
    const bool locked = m_isScreenLocked || (m_sessionEvents && m_sessionEvents->isScreenLocked());
    if (locked) {
        debugLog(QStringLiteral("▶️ Woke to a locked screen; recording resumes at unlock"));
        co_return;
    }
    co_await resumeAfterInterruption();
}

// Sleep waits (within logind's delay) until the chunks are saved.
QCoro::Task<> RecordingManager::pauseThenReleaseSleepDelay()
{
    QPointer<RecordingManager> self = this;
    co_await pauseForInterruption();
    if (self && self->m_sessionEvents)
        self->m_sessionEvents->releaseSleepDelay();
}

QCoro::Task<> RecordingManager::stopBothForPowerOff()
{
    QPointer<RecordingManager> self = this;
    co_await stopRecording(false);
    if (self)
        co_await self->stopAudioRecording(false);
    if (self && self->m_sessionEvents)
        self->m_sessionEvents->releaseSleepDelay();
}

QFuture<void> RecordingManager::stopAllForQuit(std::chrono::milliseconds timeout)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto finishOnce = [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    };
    // Wall time on purpose: quitting never waits on a test's clock.
    QTimer::singleShot(timeout, this, finishOnce);
    QCoro::connect(stopAllForQuitTask(), this, finishOnce);
    return promise->future();
}

bool RecordingManager::stopAllAndWait(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    QFuture<void> future = stopAllForQuit(timeout);
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    return m_chunks->pendingChunkFinishes() == 0 && !m_isRecording && !m_isRecordingAudio &&
           !deadline.hasExpired();
}

// Lets a start or stop that is under way come to its end, stops what still
// records, then waits until every chunk being finished has its row.
QCoro::Task<> RecordingManager::stopAllForQuitTask()
{
    QPointer<RecordingManager> self = this;
    auto busy = [this] {
        return m_isStartingRecording || m_isStartingAudioRecording || m_isStoppingRecording ||
               m_isStoppingAudioRecording;
    };
    while (self && busy())
        co_await QCoro::sleepFor(kQuitPollInterval);
    if (self && m_isRecording)
        co_await self->stopRecording(false);
    if (self && m_isRecordingAudio)
        co_await self->stopAudioRecording(false);
    while (self && (m_chunks->pendingChunkFinishes() > 0 || busy()))
        co_await QCoro::sleepFor(kQuitPollInterval);
}

} // namespace quelton
