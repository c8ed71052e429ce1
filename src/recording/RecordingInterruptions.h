#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace quelton {

class ChunkKeeper;
class SessionEvents;

// What interrupts recording and what it does about it: sleep and screen lock
// pause what records and wake and unlock resume it (a wake to a locked
// screen waits for the unlock); power-off stops everything; quitting stops
// everything and waits until every chunk being finished has its row. Sleep
// and power-off hold the session's delay until the chunks are saved.
//
// Threads: the GUI thread.
class RecordingInterruptions : public QObject
{
    Q_OBJECT
public:
    // What is paused, resumed and stopped (the recording engine).
    class Recording
    {
    public:
        virtual ~Recording() = default;
        virtual bool isScreenRecording() const = 0;
        virtual bool isAudioRecording() const = 0;
        // A start or a stop is under way.
        virtual bool isStartingOrStopping() const = 0;
        virtual QCoro::Task<> startScreen() = 0;
        virtual QCoro::Task<> startAudio() = 0;
        virtual QCoro::Task<> stopScreen(bool isInterruption) = 0;
        virtual QCoro::Task<> stopAudio(bool isInterruption) = 0;
    };

    RecordingInterruptions(Recording &recording, ChunkKeeper &chunks, QObject *parent = nullptr);
    ~RecordingInterruptions() override;

    // Connects the session's sleep, wake, power-off, lock and unlock signals.
    // Without an argument it makes and keeps its own SessionEvents.
    void setupSystemEventObservers(SessionEvents *events = nullptr);

    QCoro::Task<> pauseForInterruption();
    QCoro::Task<> resumeAfterInterruption();
    // Asked before recording resumes; when it answers false recording stays
    // stopped. The default allows.
    void setResumeGuard(std::function<bool()> guard);
    bool shouldResumeScreen() const { return m_shouldResumeScreen; }
    bool shouldResumeAudio() const { return m_shouldResumeAudio; }
    // A stop that is no pause: nothing resumes it.
    void forgetScreenResume() { m_shouldResumeScreen = false; }
    void forgetAudioResume() { m_shouldResumeAudio = false; }

    // Quitting: lets a start or stop under way end, stops what records and
    // waits until every chunk being finished has its row, for at most
    // `timeout`.
    QFuture<void> stopAllForQuit(std::chrono::milliseconds timeout);
    // The same, spinning a local event loop until done. False when the time
    // ran out.
    bool stopAllAndWait(std::chrono::milliseconds timeout);

public slots:
    void handleWillSleep();
    void handleDidWake();
    void handleWillPowerOff();
    void handleScreenLocked();
    void handleScreenUnlocked();

private:
    QCoro::Task<> stopAllForQuitTask();
    QCoro::Task<> resumeAfterWake();
    QCoro::Task<> stopBothForPowerOff();
    QCoro::Task<> pauseThenReleaseSleepDelay();

    Recording &m_recording;
    ChunkKeeper &m_chunks;
    bool m_shouldResumeScreen = false;
    bool m_shouldResumeAudio = false;
    bool m_isScreenLocked = false;
    std::function<bool()> m_resumeGuard;
    std::unique_ptr<SessionEvents> m_ownSessionEvents;
    QPointer<SessionEvents> m_sessionEvents;
};

} // namespace quelton
