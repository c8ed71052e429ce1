#pragma once

#include "core/CancelToken.h"
#include "recording/CaptureError.h"
#include "recording/RecordingInterruptions.h"
#include "recording/RecordingManagerError.h"
#include "store/DisplayInfo.h"
#include "store/RecordingSegment.h"
#include "store/RecordingSettings.h"
#include "transcription/TranscriptJobScheduler.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quelton {

class AudioRecorder;
class AudioTranscriptionService;
class CaptureFactory;
class ChunkKeeper;
class DatabaseManager;
class EmbeddingService;
class MeetingDetectionService;
class MicCapture;
class OCRIndexService;
class ProcessActivity;
class RecordingHistory;
class RecordingWatches;
class ScreenRecorder;
class SessionEvents;
class StorageManager;
class WindowFocusObserver;

// The recording engine: records the screen of one display, the microphone and
// the system audio into rotating chunk files, saves every finished chunk as a
// `recordings` row and hands it on to transcription and screen-text reading.
// It pauses across sleep and screen lock, stops on power-off, watches disk
// space and permissions while recording, and clears the history.
//
// The application creates exactly one and keeps it for the life of the
// process. Construction opens nothing synchronously: it creates the store and
// the long-lived services and starts the launch pipeline (open the database,
// load the search cache, prepare speech, catch up, index) in the background.
//
// Threads: every operation, property and signal belongs to the GUI thread
// (the capture callbacks are the recorders').
//
// Failures never escape the start and stop operations; they are kept in
// `error` and written to the diagnostic log. `clearHistory` and
// `deleteRecordings` throw the store's error.
//
// The manager is the facade of the engine: it publishes the state and decides
// when to start and stop, and hands the work to classes of its own —
// ScreenRecorder and AudioRecorder (captures, writers, rotation, saving),
// ChunkKeeper (chunk files, finishes in flight, what a fault leaves behind),
// RecordingInterruptions (sleep, lock, power-off, quit), TranscriptJobScheduler
// (transcription of live and stored audio), RecordingHistory (duplicate
// clean-up, clearing and deleting) and RecordingWatches (focus, meetings,
// disk and permission checks). Captures and chunk writers come from a
// CaptureFactory (the desktop's by default).
class RecordingManager : public QObject, private RecordingInterruptions::Recording
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isRecordingAudio READ isRecordingAudio NOTIFY isRecordingAudioChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(
        bool isStartingAudioRecording READ isStartingAudioRecording NOTIFY isStartingAudioRecordingChanged)
    Q_PROPERTY(bool isAnyRecording READ isAnyRecording NOTIFY isAnyRecordingChanged)
    Q_PROPERTY(bool isReindexing READ isReindexing NOTIFY isReindexingChanged)
    Q_PROPERTY(double reindexingProgress READ reindexingProgress NOTIFY reindexingProgressChanged)
    // Why the last audio re-index did not run through; empty after a run that
    // did and while one runs.
    Q_PROPERTY(QString reindexFailure READ reindexFailure NOTIFY isReindexingChanged)
    Q_PROPERTY(
        bool isCatchingUpTranscripts READ isCatchingUpTranscripts NOTIFY isCatchingUpTranscriptsChanged)
    Q_PROPERTY(int transcriptCatchupProcessed READ transcriptCatchupProcessed NOTIFY
                   transcriptCatchupProcessedChanged)
    Q_PROPERTY(int transcriptCatchupTotal READ transcriptCatchupTotal NOTIFY transcriptCatchupTotalChanged)
    Q_PROPERTY(QString errorDescription READ errorDescription NOTIFY errorChanged)
    // The display being recorded (a DisplayInfo), null while none is.
    Q_PROPERTY(QVariant currentDisplay READ currentDisplayValue NOTIFY currentDisplayChanged)

public:
    explicit RecordingManager(RecordingSettings settings, QObject *parent = nullptr);
    ~RecordingManager() override;

    // --- Published state -------------------------------------------------
    bool isRecording() const { return m_isRecording; }
    bool isRecordingAudio() const { return m_isRecordingAudio; }
    bool isStartingRecording() const { return m_isStartingRecording; }
    bool isStartingAudioRecording() const { return m_isStartingAudioRecording; }
    bool isAnyRecording() const { return m_isAnyRecording; }
    bool isReindexing() const { return m_transcriptJobs->isReindexing(); }
    double reindexingProgress() const { return m_transcriptJobs->reindexingProgress(); }
    QString reindexFailure() const { return m_transcriptJobs->reindexFailure(); }
    bool isCatchingUpTranscripts() const { return m_transcriptJobs->isCatchingUpTranscripts(); }
    int transcriptCatchupProcessed() const { return m_transcriptJobs->transcriptCatchupProcessed(); }
    int transcriptCatchupTotal() const { return m_transcriptJobs->transcriptCatchupTotal(); }
    // The display being recorded, absent while screen recording is off.
    const std::optional<DisplayInfo> &currentDisplay() const { return m_currentDisplay; }
    QVariant currentDisplayValue() const
    {
        return m_currentDisplay ? QVariant::fromValue(*m_currentDisplay) : QVariant();
    }
    // The engine's last failure; never cleared by the engine.
    const std::optional<RecordingManagerError> &error() const { return m_error; }
    QString errorDescription() const { return m_error ? m_error->description() : QString(); }
    // The error as the tray menu and the settings window show it: from the
    // failure until recording starts again (errorChanged notifies both).
    QString shownErrorDescription() const { return m_isErrorShown ? errorDescription() : QString(); }

    // The settings the engine works with, as stored. A change reaches each consumer the next time
    // it reads them (a running capture and the current writers keep theirs).
    const RecordingSettings &settings() const { return m_settings; }
    void setSettings(const RecordingSettings &settings);
    // Stores the settings in the preferences and hands copies to the storage
    // manager and the transcription service.
    void saveSettings();

    // --- Services owned for the life of the process ---------------------
    RecordingHistory *history() const { return m_history.get(); }
    RecordingWatches *watches() const { return m_watches.get(); }
    DatabaseManager *databaseManager() const { return m_databaseManager.get(); }
    EmbeddingService *embeddingService() const { return m_embeddingService.get(); }
    OCRIndexService *ocrIndexService() const { return m_ocrIndexService.get(); }
    StorageManager *storageManager() const { return m_storageManager.get(); }
    AudioTranscriptionService *transcriptionService() const { return m_transcriptionService.get(); }
    TranscriptJobScheduler *transcriptJobs() const { return m_transcriptJobs.get(); }
    WindowFocusObserver *windowFocusObserver() const { return m_windowFocusObserver.get(); }
    MeetingDetectionService *meetingDetectionService() const { return m_meetingDetectionService.get(); }
    // The launch pipeline; finishes when its last step has ended.
    QFuture<void> launchPipeline() const { return m_launchPipeline; }
    // The launch pipeline's first steps: the database is open (or found
    // damaged) and chunk files without rows are adopted. Starts wait for it.
    QFuture<void> startupRecovery() const { return m_startupRecovery; }

    // --- Damaged database ----------------------------------------------------
    // SQLite found the database damaged (at open or in any later statement):
    // nothing more is written into it and recording stays off.
    bool isDatabaseDamaged() const;
    // The user's choice from the error: keeps the damaged file byte for byte
    // under a dated name beside it, starts a new database, adopts the chunk
    // files (none has a row in the new one) and clears the error. On failure
    // the error says why and the file stays where it is.
    QCoro::Task<> moveDamagedDatabaseAside();

    // The microphone capture, handed over by the application right after
    // construction (made by the audio start when absent). Kept across stops.
    void setMicCaptureService(std::unique_ptr<MicCapture> service);
    MicCapture *micCaptureService() const;

    // Where captures, chunk writers and the capture probes come from; the
    // desktop's by default. Set while nothing records.
    void setCaptureFactory(std::shared_ptr<CaptureFactory> factory);

    // --- Screen recording -------------------------------------------------
    QCoro::Task<> startRecording();
    // Returns after the capture has stopped and the last chunk's row is
    // saved (or its failure logged). `isInterruption` only for a pause.
    QCoro::Task<> stopRecording(bool isInterruption = false);

    // --- Audio recording (microphone and system audio together) ----------
    QCoro::Task<> startAudioRecording();
    // Returns after both last chunks are finished and saved.
    QCoro::Task<> stopAudioRecording(bool isInterruption = false);

    // --- Interruptions ----------------------------------------------------
    // Connects the session's sleep, wake, power-off, lock and unlock signals.
    // Without an argument the manager makes and keeps its own SessionEvents.
    void setupSystemEventObservers(SessionEvents *events = nullptr);
    QCoro::Task<> pauseForInterruption();
    QCoro::Task<> resumeAfterInterruption();
    // Asked before recording resumes after wake or unlock; when it answers
    // false (for example nobody is signed in) recording stays stopped. The
    // default allows. GUI thread.
    void setResumeGuard(std::function<bool()> guard);
    bool shouldResumeRecordingAfterInterruption() const { return m_interruptions->shouldResumeScreen(); }
    bool shouldResumeAudioRecordingAfterInterruption() const { return m_interruptions->shouldResumeAudio(); }

    // Quitting: stops screen, then audio recording, and waits until every
    // chunk being finished has its row, for at most `timeout`. The future
    // finishes when all is saved or the time is up, whichever comes first.
    QFuture<void> stopAllForQuit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same, spinning a local event loop until done (for aboutToQuit and
    // signal handlers). Returns false when the time ran out.
    bool stopAllAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --- Maintenance ------------------------------------------------------
    // Removes duplicate recording rows left by earlier runs (start-up).
    QCoro::Task<> cleanupDuplicateRecordings();
    // Stops all recording and deletes every recording, file and row; empties
    // the search cache. Throws the storage manager's error.
    QCoro::Task<> clearHistory();
    // Deletes the recordings overlapping [start, end]; returns their count.
    // Throws the storage manager's error.
    QCoro::Task<int> deleteRecordings(QDateTime start, QDateTime end);
    // Deletes the recordings that start in [start, end) (one local day, as
    // the settings window lists and counts them) with the same clean-up.
    QCoro::Task<int> deleteRecordingsStartingIn(QDateTime start, QDateTime end);
    // The transcript jobs over stored audio (see TranscriptJobScheduler).
    QCoro::Task<> catchUpMissingTranscripts();
    QCoro::Task<> reindexAllAudio();

    // --- Developer overrides (tools and tests) -----------------------------
    // Chunk length in place of the settings' whole minutes; unset = settings.
    void setChunkIntervalOverride(std::optional<std::chrono::milliseconds> interval);
    // Free bytes of the disk holding the recordings (default: the file
    // system's own figure).
    void setFreeDiskSpaceProbe(std::function<qint64()> probe);
    // Creates the file of each new chunk (default: reserveChunkFile); tests
    // make it fail to see what a failed rotation keeps.
    void setChunkFileReserver(std::function<QString(const QString &)> reserver);

    // Runs of the periodic checks (normally fired by the watches' timers).
    QCoro::Task<> checkDiskSpace();
    QCoro::Task<> checkPermissions();
    // A rotation now (normally fired by the recorders' timers); nothing
    // while that recording is off, starting or stopping.
    QCoro::Task<> rotateChunk();
    QCoro::Task<> rotateAudioChunk();

    // The screen capture stopped by itself: recording stops and says why.
    void handleCaptureError(const CaptureError &error, const QString &displayID);

public slots:
    // The session's notifications (connected by setupSystemEventObservers).
    void handleWillSleep();
    void handleDidWake();
    void handleWillPowerOff();
    void handleScreenLocked();
    void handleScreenUnlocked();

signals:
    void isRecordingChanged();
    void isRecordingAudioChanged();
    void isStartingRecordingChanged();
    void isStartingAudioRecordingChanged();
    void isAnyRecordingChanged();
    void isReindexingChanged();
    void reindexingProgressChanged();
    void isCatchingUpTranscriptsChanged();
    void transcriptCatchupProcessedChanged();
    void transcriptCatchupTotalChanged();
    void currentDisplayChanged();
    void errorChanged();
    void settingsChanged();
    // Internal: a chunk finish ended (quit waits on these).
    void chunkFinishSettled();

private:
    // Property setters: every assignment notifies.
    void setIsRecording(bool value);
    void setIsRecordingAudio(bool value);
    void setIsStartingRecording(bool value);
    void setIsStartingAudioRecording(bool value);
    void setCurrentDisplay(std::optional<DisplayInfo> display);
    void setError(RecordingManagerError error);
    void hideErrorAfterStart();
    void updateAnyRecordingState();
    // While any recording runs the process holds one idle inhibitor.
    void applyProcessActivityRule();

    void connectParts();
    QCoro::Task<> runLaunchPipeline(std::shared_ptr<QPromise<void>> done,
                                    std::shared_ptr<QPromise<void>> recovered);

    // Waits for the start-up recovery; false when recording must not start
    // (the database is damaged: the error is published again).
    QCoro::Task<bool> readyToRecord();
    // The database was found damaged: published once; all recording stops.
    void handleDatabaseDamaged(const QString &detail);
    // A chunk writer could not write (a full disk): all recording stops at
    // once with the reason published.
    void handleWriteFailure(const QString &reason);
    QCoro::Task<> stopAll();

    std::optional<DisplayInfo> chooseDisplay(const QList<DisplayInfo> &displays) const;
    std::chrono::milliseconds chunkInterval() const;

    // What the interruptions pause, resume and stop.
    bool isScreenRecording() const override { return m_isRecording; }
    bool isAudioRecording() const override { return m_isRecordingAudio; }
    bool isStartingOrStopping() const override;
    QCoro::Task<> startScreen() override { return startRecording(); }
    QCoro::Task<> startAudio() override { return startAudioRecording(); }
    QCoro::Task<> stopScreen(bool isInterruption) override { return stopRecording(isInterruption); }
    QCoro::Task<> stopAudio(bool isInterruption) override { return stopAudioRecording(isInterruption); }

    // Published state.
    bool m_isRecording = false;
    bool m_isRecordingAudio = false;
    bool m_isStartingRecording = false;
    bool m_isStartingAudioRecording = false;
    bool m_isAnyRecording = false;
    std::optional<DisplayInfo> m_currentDisplay;
    std::optional<RecordingManagerError> m_error;
    bool m_isErrorShown = false;
    RecordingSettings m_settings;

    // A stop under way (the published flags stay set until it has saved).
    bool m_isStoppingRecording = false;
    bool m_isStoppingAudioRecording = false;
    // A write failure is stopping all recording; later reports are dropped.
    bool m_isHandlingWriteFailure = false;
    std::optional<std::chrono::milliseconds> m_chunkIntervalOverride;

    // Where captures and writers come from (shared with the probes that
    // run on workers and with the recorders).
    std::shared_ptr<CaptureFactory> m_captureFactory;
    // Held while any recording runs.
    std::unique_ptr<ProcessActivity> m_processActivity;

    // Services and parts (declaration order is construction order; each
    // part comes after the services it uses, so it goes before them).
    QString m_recordingsFolder;
    std::unique_ptr<DatabaseManager> m_databaseManager;
    std::unique_ptr<EmbeddingService> m_embeddingService;
    std::unique_ptr<WindowFocusObserver> m_windowFocusObserver;
    std::unique_ptr<MeetingDetectionService> m_meetingDetectionService;
    std::unique_ptr<OCRIndexService> m_ocrIndexService;
    std::unique_ptr<StorageManager> m_storageManager;
    std::unique_ptr<AudioTranscriptionService> m_transcriptionService;
    std::unique_ptr<TranscriptJobScheduler> m_transcriptJobs;
    std::unique_ptr<ChunkKeeper> m_chunks;
    std::unique_ptr<ScreenRecorder> m_screen;
    std::unique_ptr<AudioRecorder> m_audio;
    std::unique_ptr<RecordingInterruptions> m_interruptions;
    std::unique_ptr<RecordingHistory> m_history;
    std::unique_ptr<RecordingWatches> m_watches;

    QFuture<void> m_launchPipeline;
    QFuture<void> m_startupRecovery;
};

} // namespace quelton
