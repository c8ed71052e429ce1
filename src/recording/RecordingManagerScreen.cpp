// Screen recording: start, capture set-up, stop, heartbeat and repeated
// frames; the chunks (start, writer creation, rotation, finishing, saving);
// and the screen-capture delegate.
#include "RecordingManager.h"

#include "recording/ChunkKeeper.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "index/OCRIndexService.h"
#include "platform/backend/AppConfigManager.h"
#include "platform/session/ProcessActivity.h"
#include "recording/CaptureFactory.h"
#include "recording/ChunkFileReservation.h"
#include "recording/ScreenCapture.h"
#include "recording/VideoChunkWriter.h"
#include "recording/VideoFrameRouter.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>

namespace quelton {

namespace {

constexpr auto kHeartbeatInterval = std::chrono::seconds(1);
constexpr qint64 kRepeatAfterQuietMs = 2000;
// A stop's end bound lies far enough ahead never to clamp the writer's end.
constexpr qint64 kStopEndBoundSeconds = 100;

std::chrono::nanoseconds monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Keeps the count of chunk finishes in flight for as long as one runs.
class ChunkFinishGuard
{
public:
    ChunkFinishGuard(QPointer<RecordingManager> manager, std::function<void()> end)
        : m_manager(std::move(manager)), m_end(std::move(end))
    {}
    ~ChunkFinishGuard()
    {
        if (m_manager)
            m_end();
    }
    ChunkFinishGuard(const ChunkFinishGuard &) = delete;
    ChunkFinishGuard &operator=(const ChunkFinishGuard &) = delete;

private:
    QPointer<RecordingManager> m_manager;
    std::function<void()> m_end;
};

// A writer whose capture never started: it holds no frame, and finishing it
// removes its empty file.
QCoro::Task<> discardVideoWriter(std::shared_ptr<VideoChunkWriter> writer)
{
    try {
        co_await writer->finish();
    } catch (...) {
    }
}

} // namespace

// --- Start and stop ------------------------------------------------------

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
        co_await startCapture(*display);
        if (!self)
            co_return;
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

QCoro::Task<> RecordingManager::startCapture(DisplayInfo display)
{
    // The writer is in place before the capture starts: the first picture
    // (the only one an unchanging screen ever sends) must not come too early.
    startVideoChunk(display);
    std::unique_ptr<ScreenCapture> capture = m_captureFactory->makeScreenCapture(display, m_settings);
    capture->setDelegate(this);
    try {
        capture->startCapture();
    } catch (...) {
        capture->setDelegate(nullptr);
        m_frameRouter->reset();
        discardVideoWriter(std::exchange(m_chunkWriter, nullptr));
        throw;
    }
    m_screenCapture = std::move(capture);
    setCurrentDisplay(display);
    startChunkRotationTimer();
    startHeartbeatTimer();
    co_return;
}

QCoro::Task<> RecordingManager::stopRecording(bool isInterruption)
{
    if (!m_isRecording || m_isStoppingRecording)
        co_return;
    QPointer<RecordingManager> self = this;
    if (!isInterruption)
        m_shouldResumeRecordingAfterInterruption = false;
    m_isStoppingRecording = true;
    m_chunkRotationTimer.reset();
    m_heartbeatTimer.reset();

    if (m_screenCapture) {
        try {
            m_screenCapture->stopCapture();
        } catch (...) {
            if (self)
                debugLog(QStringLiteral("Error stopping capture: ") +
                         describeError(std::current_exception()));
        }
        if (!self)
            co_return;
        // The chunk is finished whether or not the capture stopped cleanly:
        // what it holds is kept.
        co_await finalizeCurrentVideoChunk();
        if (!self)
            co_return;
    }
    if (m_screenCapture)
        m_screenCapture->setDelegate(nullptr);
    m_screenCapture.reset();
    m_chunkWriter.reset();
    m_frameRouter->reset();
    setCurrentDisplay(std::nullopt);
    setIsRecording(false);
    m_isStoppingRecording = false;

    if (!m_isAnyRecording && m_processActivity) {
        m_processActivity.reset();
    } else if (m_isAnyRecording && !m_processActivity) {
        m_processActivity =
            std::make_unique<ProcessActivity>(QStringLiteral("Recording Audio/Video in Quelt"));
    }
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

// --- Heartbeat and repeated frames -----------------------------------------

void RecordingManager::startHeartbeatTimer()
{
    m_heartbeatTimer = makeRepeatingTimer(kHeartbeatInterval, [this] {
        if (!m_isRecording)
            return;
        const QDateTime last = m_frameRouter->lastAppendTime();
        if (last.msecsTo(Clock::current().now()) >= kRepeatAfterQuietMs)
            appendRepeatedFrame(std::nullopt);
    });
}

void RecordingManager::appendRepeatedFrame(std::optional<std::chrono::nanoseconds> presentationTime)
{
    if (!m_isRecording)
        return;
    m_frameRouter->appendRepeated(presentationTime.value_or(monotonicNow()));
}

// --- Chunks ------------------------------------------------------------------

void RecordingManager::startVideoChunk(const DisplayInfo &display)
{
    const QDateTime start = Clock::current().now();
    const std::chrono::nanoseconds startPts = monotonicNow();
    std::shared_ptr<VideoChunkWriter> writer = makeVideoChunkWriter(display, start, std::nullopt);
    // The row starts when the first picture was taken, however long it waits
    // for the writer's queue.
    writer->setTimeOrigin(start, startPts);
    m_chunkWriter = writer;
    m_frameRouter->setWriter(writer);
}

void RecordingManager::setChunkFileReserver(std::function<QString(const QString &)> reserver)
{
    m_chunks->setFileReserver(std::move(reserver));
}

std::shared_ptr<VideoChunkWriter>
RecordingManager::makeVideoChunkWriter(const DisplayInfo &display, const QDateTime &start,
                                       std::optional<QDateTime> startTimeOverride)
{
    const QString path = m_chunks->reserveFile(m_storageManager->makeChunkFilePath(display.id, start));
    std::shared_ptr<VideoChunkWriter> writer =
        m_captureFactory->makeVideoChunkWriter(path, m_settings, display, startTimeOverride);
    writer->setFailureHandler(m_chunks->writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return writer;
}

QCoro::Task<> RecordingManager::finalizeCurrentVideoChunk()
{
    if (!m_chunkWriter)
        co_return;
    std::shared_ptr<VideoChunkWriter> writer = std::exchange(m_chunkWriter, nullptr);
    m_frameRouter->setWriter(nullptr);
    const QDateTime endBound = Clock::current().now().addSecs(kStopEndBoundSeconds);
    co_await finalizeVideoChunk(std::move(writer), endBound);
}

QCoro::Task<> RecordingManager::finalizeVideoChunk(std::shared_ptr<VideoChunkWriter> writer,
                                                   QDateTime currentChunkEndTime)
{
    QPointer<RecordingManager> self = this;
    m_chunks->beginChunkFinish();
    ChunkFinishGuard guard(self, [this] { m_chunks->endChunkFinish(); });

    RecordingSegment segment;
    try {
        segment = co_await writer->finish();
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Failed to finish video chunk: ") +
                     describeError(std::current_exception()));
            self->m_chunks->salvageFailedChunk(writer->outputPath());
        }
        co_return;
    }
    if (!self)
        co_return;

    RecordingSegment row = segment;
    if (currentChunkEndTime < segment.endTime) {
        row.endTime = currentChunkEndTime;
        debugLog(QStringLiteral("[recdiag-v7] ✂️ Clamped video segment end to avoid overlap: ") +
                 segment.id);
    }
    row.filePath.replace(m_recordingsFolder + QLatin1Char('/'), QString());
    try {
        co_await m_databaseManager->insertRecording(row);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Failed to save video: ") + describeError(std::current_exception()));
            self->m_chunks->noteStoreFailure(std::current_exception());
        }
        co_return;
    }
    if (!self)
        co_return;
    debugLog(QStringLiteral("Saved video chunk: ") + row.id);
    indexScreenChunkInBackground(row.id);
}

// The screen text of a saved chunk is read in the background at low
// priority; neither the next rotation nor the stop waits for it.
void RecordingManager::indexScreenChunkInBackground(const QString &recordingID)
{
    QPointer<OCRIndexService> service = m_ocrIndexService.get();
    if (service)
        service->indexRecording(recordingID);
}

QCoro::Task<> RecordingManager::rotateChunk()
{
    // A tick queued before the stop finds nothing to rotate.
    if (!m_currentDisplay || !m_isRecording || m_isStoppingRecording)
        co_return;
    if (m_isRotatingChunk)
        co_return;
    m_isRotatingChunk = true;
    std::shared_ptr<VideoChunkWriter> oldWriter = m_chunkWriter;
    const QDateTime rotationInstant = Clock::current().now();
    const std::chrono::nanoseconds rotationPts = monotonicNow();
    // Both chunks meet at the rotation instant: the old one closes and the
    // new one opens with the picture on screen at that very moment, and no
    // frame stamped later reaches the old one, however long the new writer
    // takes to start. The row times (wall clock) and the file times (capture
    // clock) are read together for that.
    m_frameRouter->closeWriterAt(rotationPts);

    std::shared_ptr<VideoChunkWriter> newWriter;
    try {
        newWriter = makeVideoChunkWriter(*m_currentDisplay, rotationInstant, rotationInstant);
    } catch (...) {
        m_frameRouter->reopenWriter();
        printLine(QStringLiteral("Failed to rotate chunk: ") + describeError(std::current_exception()));
        m_isRotatingChunk = false;
        co_return;
    }
    m_chunkWriter = newWriter;
    m_frameRouter->switchWriter(newWriter, rotationPts);
    debugLog(QStringLiteral("[recdiag-v7] 🧭 Rotated Video Chunk - Zero Gap. New start: ") +
             rotationInstant.toString(Qt::ISODateWithMs));
    if (oldWriter)
        finalizeVideoChunk(std::move(oldWriter), rotationInstant);
    m_isRotatingChunk = false;
}

void RecordingManager::startChunkRotationTimer()
{
    m_chunkRotationTimer = makeRepeatingTimer(chunkInterval(), [this] { rotateChunk(); });
}

// --- Screen-capture delegate ----------------------------------------------------

void RecordingManager::handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType type)
{
    if (type != CaptureOutputType::screen)
        return;
    if (buffer.hasImage()) {
        m_frameRouter->append(buffer);
        return;
    }
    // No new picture: repeat the last one at the moment the capture reported.
    // That counts as a frame for the heartbeat, which otherwise adds one
    // more each second and runs the chunk's video ahead of its times. A
    // report that reaches the GUI thread after a rotation is older than the
    // new chunk's opening picture and is left out by the router.
    const std::chrono::nanoseconds time = buffer.presentationTime;
    QMetaObject::invokeMethod(
        this, [this, time] { appendRepeatedFrame(time); }, Qt::QueuedConnection);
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

} // namespace quelton
