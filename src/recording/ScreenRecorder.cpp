// The screen recorder: capture set-up and stop, heartbeat and repeated
// frames, the chunks (start, writer creation, rotation, finishing, saving)
// and the screen-capture delegate.
#include "ScreenRecorder.h"

#include "core/Clock.h"
#include "index/OCRIndexService.h"
#include "recording/CaptureFactory.h"
#include "recording/ChunkKeeper.h"
#include "recording/RecordingManagerError.h"
#include "recording/ScreenCapture.h"
#include "recording/VideoChunkWriter.h"
#include "recording/VideoFrameRouter.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroFuture>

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

ScreenRecorder::ScreenRecorder(ChunkKeeper &chunks, StorageManager &storage, OCRIndexService &ocrIndex,
                               QObject *parent)
    : QObject(parent), m_chunks(chunks), m_storage(storage), m_ocrIndex(ocrIndex),
      m_frameRouter(std::make_unique<VideoFrameRouter>())
{}

ScreenRecorder::~ScreenRecorder()
{
    // The capture thread must not call into a recorder that is going away.
    if (m_capture)
        m_capture->setDelegate(nullptr);
}

void ScreenRecorder::setCaptureFactory(std::shared_ptr<CaptureFactory> factory)
{
    m_captureFactory = std::move(factory);
}

// --- Start and stop ------------------------------------------------------

void ScreenRecorder::start(const DisplayInfo &display, std::chrono::milliseconds chunkInterval)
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
    m_capture = std::move(capture);
    m_display = display;
    m_isCapturing = true;
    m_chunkRotationTimer = startRepeatingTimer(this, chunkInterval, [this] { rotateChunk(); });
    startHeartbeatTimer();
}

QCoro::Task<> ScreenRecorder::stop()
{
    if (!m_isCapturing || m_isStopping)
        co_return;
    QPointer<ScreenRecorder> self = this;
    m_isStopping = true;
    m_chunkRotationTimer.reset();
    m_heartbeatTimer.reset();

    if (m_capture) {
        try {
            m_capture->stopCapture();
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
    if (m_capture)
        m_capture->setDelegate(nullptr);
    m_capture.reset();
    m_chunkWriter.reset();
    m_frameRouter->reset();
    m_display.reset();
    m_isCapturing = false;
    m_isStopping = false;
}

// --- Heartbeat and repeated frames -----------------------------------------

void ScreenRecorder::startHeartbeatTimer()
{
    m_heartbeatTimer = startRepeatingTimer(this, kHeartbeatInterval, [this] {
        if (!m_isCapturing)
            return;
        const QDateTime last = m_frameRouter->lastAppendTime();
        if (last.msecsTo(Clock::current().now()) >= kRepeatAfterQuietMs)
            appendRepeatedFrame(std::nullopt);
    });
}

void ScreenRecorder::appendRepeatedFrame(std::optional<std::chrono::nanoseconds> presentationTime)
{
    if (!m_isCapturing)
        return;
    m_frameRouter->appendRepeated(presentationTime.value_or(monotonicNow()));
}

// --- Chunks ------------------------------------------------------------------

void ScreenRecorder::startVideoChunk(const DisplayInfo &display)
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

std::shared_ptr<VideoChunkWriter>
ScreenRecorder::makeVideoChunkWriter(const DisplayInfo &display, const QDateTime &start,
                                     std::optional<QDateTime> startTimeOverride)
{
    const QString path = m_chunks.reserveFile(m_storage.makeChunkFilePath(display.id, start));
    std::shared_ptr<VideoChunkWriter> writer =
        m_captureFactory->makeVideoChunkWriter(path, m_settings, display, startTimeOverride);
    writer->setFailureHandler(m_chunks.writeFailureHandler());
    try {
        writer->start();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return writer;
}

QCoro::Task<> ScreenRecorder::finalizeCurrentVideoChunk()
{
    if (!m_chunkWriter)
        co_return;
    std::shared_ptr<VideoChunkWriter> writer = std::exchange(m_chunkWriter, nullptr);
    m_frameRouter->setWriter(nullptr);
    const QDateTime endBound = Clock::current().now().addSecs(kStopEndBoundSeconds);
    co_await finalizeVideoChunk(std::move(writer), endBound);
}

QCoro::Task<> ScreenRecorder::finalizeVideoChunk(std::shared_ptr<VideoChunkWriter> writer,
                                                 QDateTime currentChunkEndTime)
{
    QPointer<ScreenRecorder> self = this;
    m_chunks.beginChunkFinish();
    auto end = qScopeGuard([self] {
        if (self)
            self->m_chunks.endChunkFinish();
    });

    RecordingSegment segment;
    try {
        segment = co_await writer->finish();
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Failed to finish video chunk: ") +
                     describeError(std::current_exception()));
            self->m_chunks.salvageFailedChunk(writer->outputPath());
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
    row.filePath.replace(m_chunks.recordingsFolder() + QLatin1Char('/'), QString());
    try {
        co_await m_chunks.database().insertRecording(row);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Failed to save video: ") + describeError(std::current_exception()));
            self->m_chunks.noteStoreFailure(std::current_exception());
        }
        co_return;
    }
    if (!self)
        co_return;
    debugLog(QStringLiteral("Saved video chunk: ") + row.id);
    // Its screen text is read in the background at low priority; neither
    // the next rotation nor the stop waits for it.
    m_ocrIndex.indexRecording(row.id);
}

QCoro::Task<> ScreenRecorder::rotateChunk()
{
    // A tick queued before the stop finds nothing to rotate.
    if (!m_display || !m_isCapturing || m_isStopping)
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
        newWriter = makeVideoChunkWriter(*m_display, rotationInstant, rotationInstant);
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

// --- Screen-capture delegate ----------------------------------------------------

void ScreenRecorder::handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType type)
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

void ScreenRecorder::handleCaptureError(const CaptureError &error, const QString &displayID)
{
    emit captureFailed(error, displayID);
}

} // namespace quelton
