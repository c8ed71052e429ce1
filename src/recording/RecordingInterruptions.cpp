// Sleep, wake, power-off and screen-lock interruptions, and the stop that
// quitting waits for.
#include "RecordingInterruptions.h"

#include "core/ClockSleep.h"
#include "platform/session/SessionEvents.h"
#include "recording/ChunkKeeper.h"
#include "store/DebugLog.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

namespace quelton {

RecordingInterruptions::RecordingInterruptions(Recording &recording, ChunkKeeper &chunks, QObject *parent)
    : QObject(parent), m_recording(recording), m_chunks(chunks)
{}

RecordingInterruptions::~RecordingInterruptions() = default;

namespace {

constexpr auto kResumeDelayAfterWake = std::chrono::seconds(1);
constexpr auto kQuitPollInterval = std::chrono::milliseconds(20);

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void RecordingInterruptions::setupSystemEventObservers(SessionEvents *events)
{
    if (!events) {
        m_ownSessionEvents = std::make_unique<SessionEvents>();
        events = m_ownSessionEvents.get();
    }
    m_sessionEvents = events;
    connect(events, &SessionEvents::willSleep, this, &RecordingInterruptions::handleWillSleep);
    connect(events, &SessionEvents::didWake, this, &RecordingInterruptions::handleDidWake);
    connect(events, &SessionEvents::willPowerOff, this, &RecordingInterruptions::handleWillPowerOff);
    connect(events, &SessionEvents::screenLocked, this, &RecordingInterruptions::handleScreenLocked);
    connect(events, &SessionEvents::screenUnlocked, this, &RecordingInterruptions::handleScreenUnlocked);
    events->start();
}

void RecordingInterruptions::handleWillSleep()
{
    debugLog(QStringLiteral("💤 System will sleep"));
    pauseThenReleaseSleepDelay();
}

void RecordingInterruptions::handleDidWake()
{
    debugLog(QStringLiteral("☀️ System did wake"));
    resumeAfterWake();
}

void RecordingInterruptions::handleWillPowerOff()
{
    debugLog(QStringLiteral("🔌 System will power off"));
    stopBothForPowerOff();
}

void RecordingInterruptions::handleScreenLocked()
{
    debugLog(QStringLiteral("🔒 Screen locked"));
    m_isScreenLocked = true;
    pauseForInterruption();
}

void RecordingInterruptions::handleScreenUnlocked()
{
    debugLog(QStringLiteral("🔓 Screen unlocked"));
    m_isScreenLocked = false;
    resumeAfterInterruption();
}

QCoro::Task<> RecordingInterruptions::pauseForInterruption()
{
    QPointer<RecordingInterruptions> self = this;
    if (m_recording.isScreenRecording()) {
        debugLog(QStringLiteral("⏸️ Pausing Video for interruption..."));
        m_shouldResumeScreen = true;
        co_await m_recording.stopScreen(true);
        if (!self)
            co_return;
    }
    if (m_recording.isAudioRecording()) {
        debugLog(QStringLiteral("⏸️ Pausing Audio for interruption..."));
        m_shouldResumeAudio = true;
        co_await m_recording.stopAudio(true);
    }
}

void RecordingInterruptions::setResumeGuard(std::function<bool()> guard)
{
    m_resumeGuard = std::move(guard);
}

QCoro::Task<> RecordingInterruptions::resumeAfterInterruption()
{
    QPointer<RecordingInterruptions> self = this;
    debugLog(QStringLiteral("▶️ Handling interruption end. ResumeVideo=") +
             boolText(m_shouldResumeScreen) + QStringLiteral(", ResumeAudio=") +
             boolText(m_shouldResumeAudio));
    const bool wantsResume = m_shouldResumeScreen || m_shouldResumeAudio;
    if (wantsResume && m_resumeGuard && !m_resumeGuard()) {
        // Whoever may record again starts it; a later wake or unlock does not.
        m_shouldResumeScreen = false;
        m_shouldResumeAudio = false;
        debugLog(QStringLiteral("▶️ Recording not resumed: not signed in"));
        co_return;
    }
    if (m_shouldResumeScreen) {
        m_shouldResumeScreen = false;
        co_await m_recording.startScreen();
        if (!self)
            co_return;
    }
    if (m_shouldResumeAudio) {
        m_shouldResumeAudio = false;
        co_await m_recording.startAudio();
    }
}

// A machine that wakes to a locked screen stays paused: the unlock resumes.
QCoro::Task<> RecordingInterruptions::resumeAfterWake()
{
    QPointer<RecordingInterruptions> self = this;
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
QCoro::Task<> RecordingInterruptions::pauseThenReleaseSleepDelay()
{
    QPointer<RecordingInterruptions> self = this;
    co_await pauseForInterruption();
    if (self && self->m_sessionEvents)
        self->m_sessionEvents->releaseSleepDelay();
}

QCoro::Task<> RecordingInterruptions::stopBothForPowerOff()
{
    QPointer<RecordingInterruptions> self = this;
    co_await m_recording.stopScreen(false);
    if (self)
        co_await m_recording.stopAudio(false);
    if (self && self->m_sessionEvents)
        self->m_sessionEvents->releaseSleepDelay();
}

QFuture<void> RecordingInterruptions::stopAllForQuit(std::chrono::milliseconds timeout)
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

bool RecordingInterruptions::stopAllAndWait(std::chrono::milliseconds timeout)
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
    return m_chunks.pendingChunkFinishes() == 0 && !m_recording.isScreenRecording() &&
           !m_recording.isAudioRecording() && !deadline.hasExpired();
}

// Lets a start or stop that is under way come to its end, stops what still
// records, then waits until every chunk being finished has its row.
QCoro::Task<> RecordingInterruptions::stopAllForQuitTask()
{
    QPointer<RecordingInterruptions> self = this;
    auto busy = [this] { return m_recording.isStartingOrStopping(); };
    while (self && busy())
        co_await QCoro::sleepFor(kQuitPollInterval);
    if (self && m_recording.isScreenRecording())
        co_await m_recording.stopScreen(false);
    if (self && m_recording.isAudioRecording())
        co_await m_recording.stopAudio(false);
    while (self && (m_chunks.pendingChunkFinishes() > 0 || busy()))
        co_await QCoro::sleepFor(kQuitPollInterval);
}

} // namespace quelton
