// The recording manager's state, construction, launch pipeline and settings,
// and the jobs it hands to its history and its watches. Screen, audio and
// interruptions live in the RecordingManager*.cpp files beside this one.
#include "RecordingManager.h"

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/ClockSleep.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "index/EmbeddingService.h"
#include "index/OCRIndexService.h"
#include "platform/session/ProcessActivity.h"
#include "platform/session/SessionEvents.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioWindowMatcher.h"
#include "recording/ChunkKeeper.h"
#include "recording/DesktopCaptureFactory.h"
#include "recording/MeetingDetectionService.h"
#include "recording/MicCapture.h"
#include "recording/RecordingHistory.h"
#include "recording/RecordingWatches.h"
#include "recording/ScreenRecorder.h"
#include "recording/SystemAudioCapture.h"
#include "recording/VideoChunkWriter.h"
#include "recording/WindowFocusObserver.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"
#include "transcription/AudioTranscriptionService.h"

#include <QDir>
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
    connectTranscriptJobs();
    m_chunks = std::make_unique<ChunkKeeper>(*m_databaseManager, m_recordingsFolder);
    connect(m_chunks.get(), &ChunkKeeper::writeFailed, this, &RecordingManager::handleWriteFailure);
    connect(m_chunks.get(), &ChunkKeeper::databaseDamaged, this, &RecordingManager::handleDatabaseDamaged);
    connect(m_chunks.get(), &ChunkKeeper::chunkFinishSettled, this, &RecordingManager::chunkFinishSettled);
    m_screen = std::make_unique<ScreenRecorder>(*m_chunks, *m_storageManager, *m_ocrIndexService);
    m_screen->setCaptureFactory(m_captureFactory);
    m_screen->setSettings(m_settings);
    connect(m_screen.get(), &ScreenRecorder::captureFailed, this, &RecordingManager::handleCaptureError);
    m_audio = std::make_unique<AudioRecorder>(*m_chunks);
    m_audio->setCaptureFactory(m_captureFactory);
    connect(m_audio.get(), &AudioRecorder::micChunkSaved, m_transcriptJobs.get(),
            &TranscriptJobScheduler::transcribeMicChunk);
    connect(m_audio.get(), &AudioRecorder::systemChunkSaved, m_transcriptJobs.get(),
            &TranscriptJobScheduler::transcribeSystemChunk);
    m_history = std::make_unique<RecordingHistory>(*m_databaseManager, *m_storageManager, *m_embeddingService,
                                                   m_recordingsFolder);
    m_watches = std::make_unique<RecordingWatches>(*m_windowFocusObserver, *m_meetingDetectionService,
                                                   *m_storageManager, *m_history, m_recordingsFolder);
    connect(m_watches.get(), &RecordingWatches::diskCheckDue, this, [this] { checkDiskSpace(); });
    connect(m_watches.get(), &RecordingWatches::permissionCheckDue, this, [this] { checkPermissions(); });

    auto done = std::make_shared<QPromise<void>>();
    m_launchPipeline = done->future();
    done->start();
    auto recovered = std::make_shared<QPromise<void>>();
    m_startupRecovery = recovered->future();
    recovered->start();
    runLaunchPipeline(done, recovered);
}

void RecordingManager::connectTranscriptJobs()
{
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
    if (m_transcriptionService)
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
    if (m_isRecording) {
        co_await stopRecording(false);
        if (!self)
            co_return;
    }
    if (m_isRecordingAudio) {
        co_await stopAudioRecording(false);
        if (!self)
            co_return;
    }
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
    [](QPointer<RecordingManager> self) -> QCoro::Task<> {
        if (self && self->m_isRecording)
            co_await self->stopRecording(false);
        if (self && self->m_isRecordingAudio)
            co_await self->stopAudioRecording(false);
    }(this);
}

void RecordingManager::handleWriteFailure(const QString &reason)
{
    if (m_isHandlingWriteFailure || (!m_isRecording && !m_isRecordingAudio))
        return;
    m_isHandlingWriteFailure = true;
    debugLog(QStringLiteral("❌ A chunk could not be written; stopping all recording: ") + reason);
    setError(RecordingManagerError::writeFailed(reason));
    [](QPointer<RecordingManager> self) -> QCoro::Task<> {
        if (self && self->m_isRecording)
            co_await self->stopRecording(false);
        if (self && self->m_isRecordingAudio)
            co_await self->stopAudioRecording(false);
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
