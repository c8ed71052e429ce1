#pragma once

#include "recording/ScreenCaptureDelegate.h"
#include "store/DisplayInfo.h"
#include "store/RecordingSettings.h"

#include <QDateTime>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quelton {

class CaptureFactory;
class ChunkKeeper;
class ClockTimer;
class OCRIndexService;
class ScreenCapture;
class StorageManager;
class VideoChunkWriter;
class VideoFrameRouter;

// Records one display into rotating video chunks: the screen capture, the
// frame router between it and the current writer, the rotation every chunk
// interval (both chunks meet at the rotation instant), the heartbeat that
// repeats the last picture of a quiet screen, and the saving of every
// finished chunk as a `recordings` row, whose screen text is then read in
// the background.
//
// The engine decides when to start and stop and publishes the state; this
// class only records. A capture that stops by itself is reported as
// captureFailed.
//
// Threads: the GUI thread, except handleScreenSampleBuffer, which arrives on
// the capture thread and touches only the frame router (its own lock) or
// queues work for the GUI thread.
class ScreenRecorder : public QObject, public ScreenCaptureDelegate
{
    Q_OBJECT
public:
    ScreenRecorder(ChunkKeeper &chunks, StorageManager &storage, OCRIndexService &ocrIndex,
                   QObject *parent = nullptr);
    ~ScreenRecorder() override;

    // Where captures and writers come from. Set while nothing records.
    void setCaptureFactory(std::shared_ptr<CaptureFactory> factory);
    // Read by each new capture and writer.
    void setSettings(const RecordingSettings &settings) { m_settings = settings; }

    // Opens the first chunk, then starts the capture of `display` and the
    // rotation every `chunkInterval`. Throws when either cannot start;
    // nothing of it is kept then.
    void start(const DisplayInfo &display, std::chrono::milliseconds chunkInterval);
    // Returns after the capture has stopped and the last chunk's row is
    // saved (or its failure logged).
    QCoro::Task<> stop();
    // Closes the current chunk and opens the next; a failed open keeps the
    // current one.
    QCoro::Task<> rotateChunk();

    // From a successful start until the end of the stop.
    bool isCapturing() const { return m_isCapturing; }

    // Capture thread: hands a frame to the router (or repeats the last one).
    void handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType type) override;
    // GUI thread: reported as captureFailed.
    void handleCaptureError(const CaptureError &error, const QString &displayID) override;

signals:
    void captureFailed(const CaptureError &error, const QString &displayID);

private:
    void startHeartbeatTimer();
    void appendRepeatedFrame(std::optional<std::chrono::nanoseconds> presentationTime);
    void startVideoChunk(const DisplayInfo &display);
    std::shared_ptr<VideoChunkWriter> makeVideoChunkWriter(const DisplayInfo &display, const QDateTime &start,
                                                           std::optional<QDateTime> startTimeOverride);
    QCoro::Task<> finalizeCurrentVideoChunk();
    QCoro::Task<> finalizeVideoChunk(std::shared_ptr<VideoChunkWriter> writer, QDateTime currentChunkEndTime);

    ChunkKeeper &m_chunks;
    StorageManager &m_storage;
    OCRIndexService &m_ocrIndex;
    std::shared_ptr<CaptureFactory> m_captureFactory;
    RecordingSettings m_settings;

    std::optional<DisplayInfo> m_display;
    std::unique_ptr<ScreenCapture> m_capture;
    std::shared_ptr<VideoChunkWriter> m_chunkWriter;
    std::unique_ptr<VideoFrameRouter> m_frameRouter;
    std::unique_ptr<ClockTimer> m_chunkRotationTimer;
    std::unique_ptr<ClockTimer> m_heartbeatTimer;
    bool m_isCapturing = false;
    bool m_isStopping = false;
    bool m_isRotatingChunk = false;
};

} // namespace quelton
