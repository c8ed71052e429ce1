// The recording engine's facade: its published state, construction and
// launch pipeline, settings, when screen and audio recording start and stop,
// and what it does about faults; the work is its parts'.
#include "RecordingManager.h"

#include "core/AppPaths.h"
#include "core/ClockSleep.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "index/EmbeddingService.h"
#include "index/OCRIndexService.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/session/ProcessActivity.h"
#include "platform/session/SessionEvents.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioWindowMatcher.h"
#include "recording/CaptureFactory.h"
#include "recording/ChunkKeeper.h"
#include "recording/DesktopCaptureFactory.h"
#include "recording/MeetingDetectionService.h"
#include "recording/MicCapture.h"
#include "recording/RecordingHistory.h"
#include "recording/RecordingWatches.h"
#include "recording/ScreenRecorder.h"
#include "recording/WindowFocusObserver.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"
#include "transcription/AudioTranscriptionService.h"

#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent>

namespace quelton {

RecordingManager::RecordingManager(RecordingSettings settings, QObject *parent)
    : QObject(parent), m_captureFactory(std::make_shared<DesktopCaptureFactory>())
{
    m_settings = settings;

    const QString databasePath = AppPaths::databasePath();
    debugLog(QStringLiteral("📂 Database Path: ") + databasePath);
    AppPaths::ensurePrivateDirectory(QFileInfo(databasePath).absolutePath());

    m_databaseManager = std::make_unique<DatabaseManager>(databasePath);
    m_embeddingService = std::make_unique<EmbeddingService>(m_databaseManager.get());
    m_windowFocusObserver = std::make_unique<WindowFocusObserver>(*m_databaseManager);
    m_meetingDetectionService = std::make_unique<MeetingDetectionService>(*m_databaseManager);
    m_recordingsFolder = AppPaths::recordingsFolder();
    m_ocrIndexService = std::make_unique<OCRIndexService>(m_databaseManager.get(), m_embeddingService.get(),
                                                          m_recordingsFolder);
    m_storageManager = std::make_unique<StorageManager>(m_recordingsFolder, *m_databaseManager, m_settings);
    m_transcriptionService = std::make_unique<AudioTranscriptionService>(m_databaseManager.get(), m_settings);
    m_transcriptJobs = std::make_unique<TranscriptJobScheduler>(
        *m_databaseManager, *m_embeddingService, *m_transcriptionService, m_recordingsFolder,
        [](const QString &micPath, const QString &sysPath, float threshold, float force) {
            const AudioWindowMatcher::ForceDecision decision =
                AudioWindowMatcher::checkChunks(micPath, sysPath, threshold, force);
            return EchoCheckResult{decision.dropWindows, decision.forcedAll, decision.ratio};
        });
    m_transcriptJobs->setSettings(m_settings);
    m_chunks = std::make_unique<ChunkKeeper>(*m_databaseManager, m_recordingsFolder);
    m_screen = std::make_unique<ScreenRecorder>(*m_chunks, *m_storageManager, *m_ocrIndexService);
    m_screen->setCaptureFactory(m_captureFactory);
    m_screen->setSettings(m_settings);
    m_audio = std::make_unique<AudioRecorder>(*m_chunks);
    m_audio->setCaptureFactory(m_captureFactory);
    m_interruptions = std::make_unique<RecordingInterruptions>(static_cast<Recording &>(*this), *m_chunks);
    m_history = std::make_unique<RecordingHistory>(*m_databaseManager, *m_storageManager, *m_embeddingService,
                                                   m_recordingsFolder);
    m_watches = std::make_unique<RecordingWatches>(*m_windowFocusObserver, *m_meetingDetectionService,
                                                   *m_storageManager, *m_history, m_recordingsFolder);
    connectParts();

    auto done = std::make_shared<QPromise<void>>();
    m_launchPipeline = done->future();
    done->start();
    auto recovered = std::make_shared<QPromise<void>>();
    m_startupRecovery = recovered->future();
    recovered->start();
    runLaunchPipeline(done, recovered);
}

// The parts report; the manager publishes and decides what stops.
void RecordingManager::connectParts()
{
    connect(m_chunks.get(), &ChunkKeeper::writeFailed, this, &RecordingManager::handleWriteFailure);
    connect(m_chunks.get(), &ChunkKeeper::databaseDamaged, this, &RecordingManager::handleDatabaseDamaged);
    connect(m_chunks.get(), &ChunkKeeper::chunkFinishSettled, this, &RecordingManager::chunkFinishSettled);
    connect(m_screen.get(), &ScreenRecorder::captureFailed, this, &RecordingManager::handleCaptureError);
    connect(m_audio.get(), &AudioRecorder::micChunkSaved, m_transcriptJobs.get(),
            &TranscriptJobScheduler::transcribeMicChunk);
    connect(m_audio.get(), &AudioRecorder::systemChunkSaved, m_transcriptJobs.get(),
            &TranscriptJobScheduler::transcribeSystemChunk);
    connect(m_watches.get(), &RecordingWatches::diskCheckDue, this, [this] { checkDiskSpace(); });
    connect(m_watches.get(), &RecordingWatches::permissionCheckDue, this, [this] { checkPermissions(); });

    TranscriptJobScheduler *jobs = m_transcriptJobs.get();
    connect(jobs, &TranscriptJobScheduler::isReindexingChanged, this, &RecordingManager::isReindexingChanged);
    connect(jobs, &TranscriptJobScheduler::reindexingProgressChanged, this,
            &RecordingManager::reindexingProgressChanged);
    connect(jobs, &TranscriptJobScheduler::isCatchingUpTranscriptsChanged, this,
            &RecordingManager::isCatchingUpTranscriptsChanged);
    connect(jobs, &TranscriptJobScheduler::transcriptCatchupProcessedChanged, this,
            &RecordingManager::transcriptCatchupProcessedChanged);
    connect(jobs, &TranscriptJobScheduler::transcriptCatchupTotalChanged, this,
            &RecordingManager::transcriptCatchupTotalChanged);
    connect(jobs, &TranscriptJobScheduler::storeFailed, this,
            [this](std::exception_ptr error) { setError(asRecordingManagerError(error)); });
}

RecordingManager::~RecordingManager()
{
    debugLog(QStringLiteral("⚰️ RecordingManager deinit"));
}

// The start-up jobs, strictly one after another. Each step's failures are
// handled (and logged) by the service that runs it.
QCoro::Task<> RecordingManager::runLaunchPipeline(std::shared_ptr<QPromise<void>> done,
                                                  std::shared_ptr<QPromise<void>> recovered)
{
    QPointer<RecordingManager> self = this;
    try {
        co_await m_databaseManager->openDatabase();
    } catch (...) {
        // Every later query reports its own failure; a damaged file is
        // published at once, since nothing may be written into it.
        if (self)
            self->m_chunks->noteStoreFailure(std::current_exception());
    }
    // Chunks a killed run left without rows are adopted before recording can start.
    if (self && !self->m_databaseManager->isDamaged())
        co_await self->m_chunks->adoptOrphanedChunks();
    recovered->finish();
    if (self)
        co_await self->m_embeddingService->loadEmbeddingCache();
    if (self)
        co_await self->m_transcriptionService->prepare();
    if (self)
        co_await self->catchUpMissingTranscripts();
    if (self)
        co_await self->m_embeddingService->startIndexing();
    if (self)
        co_await self->m_ocrIndexService->startIndexing();
    done->finish();
}

void RecordingManager::setSettings(const RecordingSettings &settings)
{
    m_settings = settings;
    // Every service that reads the settings sees a change at once, not only
    // after the next save.
    m_storageManager->setSettings(m_settings);
    m_transcriptionService->setSettings(m_settings);
    m_transcriptJobs->setSettings(m_settings);
    m_screen->setSettings(m_settings);
    emit settingsChanged();
}

void RecordingManager::saveSettings()
{
    const RecordingSettings current = m_settings;
    current.save();
    m_storageManager->setSettings(current);
    m_transcriptionService->setSettings(current);
}

void RecordingManager::setMicCaptureService(std::unique_ptr<MicCapture> service)
{
    m_audio->setMicCapture(std::move(service));
}

MicCapture *RecordingManager::micCaptureService() const
{
    return m_audio->micCapture();
}

void RecordingManager::setCaptureFactory(std::shared_ptr<CaptureFactory> factory)
{
    m_captureFactory = std::move(factory);
    m_screen->setCaptureFactory(m_captureFactory);
    m_audio->setCaptureFactory(m_captureFactory);
}

void RecordingManager::setChunkFileReserver(std::function<QString(const QString &)> reserver)
{
    m_chunks->setFileReserver(std::move(reserver));
}

void RecordingManager::setChunkIntervalOverride(std::optional<std::chrono::milliseconds> interval)
{
    m_chunkIntervalOverride = interval;
}

std::chrono::milliseconds RecordingManager::chunkInterval() const
{
    if (m_chunkIntervalOverride)
        return *m_chunkIntervalOverride;
    return std::chrono::minutes(m_settings.chunkDurationMinutes);
}

// --- Published properties: every assignment notifies --------------------

void RecordingManager::setIsRecording(bool value)
{
    m_isRecording = value;
    emit isRecordingChanged();
    updateAnyRecordingState();
    if (value)
        hideErrorAfterStart();
}

void RecordingManager::setIsRecordingAudio(bool value)
{
    m_isRecordingAudio = value;
    emit isRecordingAudioChanged();
    updateAnyRecordingState();
    if (value)
        hideErrorAfterStart();
}

void RecordingManager::hideErrorAfterStart()
{
    if (!m_isErrorShown)
        return;
    m_isErrorShown = false;
    emit errorChanged();
}

void RecordingManager::setIsStartingRecording(bool value)
{
    m_isStartingRecording = value;
    emit isStartingRecordingChanged();
}

void RecordingManager::setIsStartingAudioRecording(bool value)
{
    m_isStartingAudioRecording = value;
    emit isStartingAudioRecordingChanged();
}

void RecordingManager::setCurrentDisplay(std::optional<DisplayInfo> display)
{
    m_currentDisplay = std::move(display);
    emit currentDisplayChanged();
}

void RecordingManager::setError(RecordingManagerError error)
{
    m_error = std::move(error);
    m_isErrorShown = true;
    emit errorChanged();
}

// While any recording runs the process holds one idle inhibitor.
void RecordingManager::applyProcessActivityRule()
{
    if (m_isAnyRecording && !m_processActivity)
        m_processActivity =
            std::make_unique<ProcessActivity>(QStringLiteral("Recording Audio/Video in Quelt"));
    else if (!m_isAnyRecording && m_processActivity)
        m_processActivity.reset();
}

void RecordingManager::updateAnyRecordingState()
{
    m_isAnyRecording = m_isRecording || m_isRecordingAudio;
    emit isAnyRecordingChanged();
    m_watches->setRecording(m_isAnyRecording);
}

// --- Screen recording ---------------------------------------------------------

QCoro::Task<> RecordingManager::startRecording()
{
    if (AppConfigManager::shared()->isUpdateRequired()) {
        printLine(QStringLiteral("🚫 Screen recording blocked: Hard Update Required"));
        co_return;
    }
    if (m_isRecording || m_isStartingRecording || m_isStoppingRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    setIsStartingRecording(true);
    const bool ready = co_await readyToRecord();
    if (!self)
        co_return;
    if (!ready) {
        setIsStartingRecording(false);
        co_return;
    }
    try {
        // Futures are named before they are awaited: GCC 12 destroys a
        // temporary inside a suspending co_await expression twice.
        QFuture<QList<DisplayInfo>> listing =
            QtConcurrent::run([factory = m_captureFactory] { return factory->availableDisplays(); });
        const QList<DisplayInfo> displays = co_await listing;
        if (!self)
            co_return;
        const std::optional<DisplayInfo> display = chooseDisplay(displays);
        if (!display)
            throw RecordingManagerError::noDisplaysAvailable();
        m_screen->start(*display, chunkInterval());
        setCurrentDisplay(display);
        setIsRecording(true);
        setIsStartingRecording(false);
        debugLog(QStringLiteral("Recording started for display: ") + display->id);
    } catch (...) {
        const RecordingManagerError error = asRecordingManagerError(std::current_exception());
        if (!self)
            co_return;
        setIsStartingRecording(false);
        setError(error);
        debugLog(QStringLiteral("Failed to start recording: ") + describeError(std::current_exception()));
    }
}

std::optional<DisplayInfo> RecordingManager::chooseDisplay(const QList<DisplayInfo> &displays) const
{
    if (displays.isEmpty())
        return std::nullopt;
    if (m_settings.targetDisplayID) {
        for (const DisplayInfo &display : displays) {
            if (display.id == *m_settings.targetDisplayID)
                return display;
        }
    }
    return displays.first();
}

QCoro::Task<> RecordingManager::stopRecording(bool isInterruption)
{
    if (!m_isRecording || m_isStoppingRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_interruptions->forgetScreenResume();
    m_isStoppingRecording = true;
    co_await m_screen->stop();
    if (!self)
        co_return;
    setCurrentDisplay(std::nullopt);
    setIsRecording(false);
    m_isStoppingRecording = false;
    applyProcessActivityRule();
    printLine(QStringLiteral("📹 Recording stopped"));

    [](QPointer<RecordingManager> manager) -> QCoro::Task<> {
        if (!manager)
            co_return;
        try {
            co_await manager->storageManager()->enforceStorageCap();
        } catch (...) {
        }
    }(self);
    EventBus::instance().post(events::RecordingDidStop);
}

QCoro::Task<> RecordingManager::rotateChunk()
{
    // A tick queued before the stop finds nothing to rotate.
    if (!m_isRecording || m_isStoppingRecording)
        co_return;
    co_await m_screen->rotateChunk();
}

// A capture that stopped by itself delivers nothing more: recording stops
// and says why, rather than repeating the last picture for hours.
void RecordingManager::handleCaptureError(const CaptureError &error, const QString &displayID)
{
    setError(RecordingManagerError::captureError(error.localizedDescription()));
    debugLog(QStringLiteral("Capture error for display ") + displayID + QStringLiteral(": ") +
             error.localizedDescription());
    stopRecording(false);
}

// --- Audio recording (microphone and system audio together) -------------------

QCoro::Task<> RecordingManager::startAudioRecording()
{
    if (AppConfigManager::shared()->isUpdateRequired()) {
        printLine(QStringLiteral("🚫 Audio recording blocked: Hard Update Required"));
        co_return;
    }
    if (m_isRecordingAudio || m_isStartingAudioRecording || m_isStoppingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    setIsStartingAudioRecording(true);
    const bool ready = co_await readyToRecord();
    if (!self)
        co_return;
    if (!ready) {
        setIsStartingAudioRecording(false);
        co_return;
    }
    m_audio->ensureMicCapture();

    auto probeMicrophone = [factory = m_captureFactory] { return factory->microphoneAvailable(); };
    QFuture<bool> probing = QtConcurrent::run(probeMicrophone);
    const bool authorized = co_await probing;
    if (!self)
        co_return;
    if (!authorized) {
        // Asking again probes again (Linux shows no prompt), off the GUI
        // thread like the first probe.
        QFuture<bool> requesting = QtConcurrent::run(probeMicrophone);
        const bool granted = co_await requesting;
        if (!self)
            co_return;
        if (!granted) {
            debugLog(QStringLiteral("❌ Microphone permission denied"));
            setIsStartingAudioRecording(false);
            co_return;
        }
    }

    setIsRecordingAudio(true);
    applyProcessActivityRule();
    try {
        m_audio->start();
    } catch (...) {
        const auto error = std::current_exception();
        setIsRecordingAudio(false);
        applyProcessActivityRule();
        setIsStartingAudioRecording(false);
        setError(asRecordingManagerError(error));
        debugLog(QStringLiteral("Failed to start audio recording: ") + describeError(error));
        co_return;
    }
    co_await m_audio->startSystemAudioCapture();
    if (!self)
        co_return;
    m_audio->startRotation(chunkInterval());
    setIsStartingAudioRecording(false);
    debugLog(QStringLiteral("🎙️ Audio recording started"));
}

QCoro::Task<> RecordingManager::stopAudioRecording(bool isInterruption)
{
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_interruptions->forgetAudioResume();
    m_isStoppingAudioRecording = true;
    co_await m_audio->stop();
    if (!self)
        co_return;
    setIsRecordingAudio(false);
    m_isStoppingAudioRecording = false;
    applyProcessActivityRule();
    debugLog(QStringLiteral("🎙️ Audio recording stopped"));
}

QCoro::Task<> RecordingManager::rotateAudioChunk()
{
    // A tick queued before a stop must not make writers no stop finishes.
    if (!m_isRecordingAudio || m_isStoppingAudioRecording || m_isStartingAudioRecording)
        co_return;
    co_await m_audio->rotateChunks();
}

// --- Interruptions -----------------------------------------------------------

void RecordingManager::setupSystemEventObservers(SessionEvents *events)
{
    m_interruptions->setupSystemEventObservers(events);
}

QCoro::Task<> RecordingManager::pauseForInterruption()
{
    return m_interruptions->pauseForInterruption();
}

QCoro::Task<> RecordingManager::resumeAfterInterruption()
{
    return m_interruptions->resumeAfterInterruption();
}

void RecordingManager::setResumeGuard(std::function<bool()> guard)
{
    m_interruptions->setResumeGuard(std::move(guard));
}

void RecordingManager::handleWillSleep()
{
    m_interruptions->handleWillSleep();
}

void RecordingManager::handleDidWake()
{
    m_interruptions->handleDidWake();
}

void RecordingManager::handleWillPowerOff()
{
    m_interruptions->handleWillPowerOff();
}

void RecordingManager::handleScreenLocked()
{
    m_interruptions->handleScreenLocked();
}

void RecordingManager::handleScreenUnlocked()
{
    m_interruptions->handleScreenUnlocked();
}

QFuture<void> RecordingManager::stopAllForQuit(std::chrono::milliseconds timeout)
{
    return m_interruptions->stopAllForQuit(timeout);
}

bool RecordingManager::stopAllAndWait(std::chrono::milliseconds timeout)
{
    return m_interruptions->stopAllAndWait(timeout);
}

bool RecordingManager::isStartingOrStopping() const
{
    return m_isStartingRecording || m_isStartingAudioRecording || m_isStoppingRecording ||
           m_isStoppingAudioRecording;
}

QCoro::Task<> RecordingManager::stopAll()
{
    QPointer<RecordingManager> self = this;
    if (m_isRecording) {
        co_await stopRecording(false);
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio)
        co_await stopAudioRecording(false);
}

// --- Jobs of the history and the watches -------------------------------------

QCoro::Task<> RecordingManager::cleanupDuplicateRecordings()
{
    if (m_isAnyRecording)
        co_return;
    co_await m_history->cleanupDuplicateRecordings();
}

QCoro::Task<> RecordingManager::clearHistory()
{
    QPointer<RecordingManager> self = this;
    if (m_isRecording) {
        debugLog(QStringLiteral("[clear-history] Stopping active video recording..."));
        co_await stopRecording(false);
        co_await clockSleep(std::chrono::milliseconds(200));
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio) {
        debugLog(QStringLiteral("[clear-history] Stopping active audio recording..."));
        co_await stopAudioRecording(false);
        co_await clockSleep(std::chrono::milliseconds(200));
        if (!self)
            co_return;
    }
    co_await m_transcriptJobs->cancelLiveProcessing();
    if (!self)
        co_return;
    debugLog(QStringLiteral("[clear-history] All recordings stopped. Clearing storage..."));
    co_await m_history->clearAllHistory();
}

QCoro::Task<> RecordingManager::catchUpMissingTranscripts()
{
    return m_transcriptJobs->catchUpMissingTranscripts();
}

QCoro::Task<> RecordingManager::reindexAllAudio()
{
    return m_transcriptJobs->reindexAllAudio();
}

QCoro::Task<int> RecordingManager::deleteRecordings(QDateTime start, QDateTime end)
{
    co_return co_await m_history->deleteRecordings(std::move(start), std::move(end));
}

QCoro::Task<int> RecordingManager::deleteRecordingsStartingIn(QDateTime start, QDateTime end)
{
    co_return co_await m_history->deleteRecordingsStartingIn(std::move(start), std::move(end));
}

void RecordingManager::setFreeDiskSpaceProbe(std::function<qint64()> probe)
{
    m_watches->setFreeDiskSpaceProbe(std::move(probe));
}

QCoro::Task<> RecordingManager::checkDiskSpace()
{
    QPointer<RecordingManager> self = this;
    const RecordingWatches::DiskSpace space = co_await m_watches->checkDiskSpace();
    if (!self || space != RecordingWatches::DiskSpace::critical)
        co_return;
    co_await stopAll();
    if (!self)
        co_return;
    setError(RecordingManagerError::captureError(QStringLiteral("Disk space critical. Recording stopped.")));
}

QCoro::Task<> RecordingManager::checkPermissions()
{
    QPointer<RecordingManager> self = this;
    // The probes talk to the X server and the sound server: off the GUI thread.
    QFuture<std::pair<bool, bool>> probing = QtConcurrent::run([factory = m_captureFactory] {
        return std::pair{factory->screenCaptureAvailable(), factory->microphoneAvailable()};
    });
    const auto [screenGranted, microphoneAuthorized] = co_await probing;
    if (!self)
        co_return;
    if (m_isRecording && !screenGranted) {
        debugLog(QStringLiteral("⚠️ Screen permission revoked during recording!"));
        co_await stopRecording(false);
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio && !microphoneAuthorized) {
        debugLog(QStringLiteral("⚠️ Microphone permission revoked during recording!"));
        co_await stopAudioRecording(false);
    }
}

// --- Faults: a damaged database, a failed write ------------------------------

bool RecordingManager::isDatabaseDamaged() const
{
    return m_databaseManager->isDamaged();
}

QCoro::Task<bool> RecordingManager::readyToRecord()
{
    QPointer<RecordingManager> self = this;
    if (!m_startupRecovery.isFinished()) {
        QFuture<void> recovery = m_startupRecovery;
        co_await recovery;
        if (!self)
            co_return false;
    }
    if (!m_databaseManager->isDamaged())
        co_return true;
    if (!m_error || m_error->kind() != RecordingManagerError::Kind::databaseDamaged)
        setError(RecordingManagerError::databaseDamaged(QStringLiteral("found earlier")));
    else
        setError(*m_error); // said again: the start was refused for it
    debugLog(QStringLiteral("🚫 Recording refused: the database is damaged"));
    co_return false;
}

// A damaged database is published once and stops all recording.
void RecordingManager::handleDatabaseDamaged(const QString &detail)
{
    if (m_error && m_error->kind() == RecordingManagerError::Kind::databaseDamaged)
        return; // published already
    debugLog(QStringLiteral("❌ The database is damaged; nothing more is written into it: ") + detail);
    setError(RecordingManagerError::databaseDamaged(detail));
    stopAll();
}

void RecordingManager::handleWriteFailure(const QString &reason)
{
    if (m_isHandlingWriteFailure || (!m_isRecording && !m_isRecordingAudio))
        return;
    m_isHandlingWriteFailure = true;
    debugLog(QStringLiteral("❌ A chunk could not be written; stopping all recording: ") + reason);
    setError(RecordingManagerError::writeFailed(reason));
    [](QPointer<RecordingManager> self) -> QCoro::Task<> {
        if (self)
            co_await self->stopAll();
        if (self)
            self->m_isHandlingWriteFailure = false;
    }(this);
}

QCoro::Task<> RecordingManager::moveDamagedDatabaseAside()
{
    QPointer<RecordingManager> self = this;
    QString kept;
    try {
        QFuture<QString> moving = m_databaseManager->moveDamagedDatabaseAside();
        kept = co_await moving;
    } catch (...) {
        if (self) {
            const QString reason = describeError(std::current_exception());
            debugLog(QStringLiteral("❌ Could not move the damaged database aside: ") + reason);
            setError(RecordingManagerError::databaseDamaged(reason));
        }
        co_return;
    }
    if (!self)
        co_return;
    debugLog(QStringLiteral("The damaged database is kept as %1; a new one was started")
                 .arg(QFileInfo(kept).fileName()));
    m_error.reset();
    emit errorChanged();
    co_await m_chunks->adoptOrphanedChunks();
    if (self)
        EventBus::instance().post(events::RecordingDidStop);
}

} // namespace quelton
