#include "recording/VideoChunkWriter.h"

#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "platform/media/MediaError.h"
#include "platform/media/VideoEncoder.h"
#include "store/CaptureSize.h"
#include "store/DebugLog.h"

#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace quelton {

namespace {

// Picture bytes allowed to wait for the encoder before frames are dropped:
// about eight 1920×1080 frames, so memory stays bounded however long the
// encoder stalls, while short bursts of small frames pass.
constexpr qint64 kMaxWaitingBytes = 64 * 1024 * 1024;

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Rounds nanoseconds to ticks of `ticksPerSecond`, for negative values too.
int64_t toTicks(int64_t nanoseconds, int64_t ticksPerSecond)
{
    constexpr int64_t kSecond = 1'000'000'000;
    if (nanoseconds < 0) {
        return -toTicks(-nanoseconds, ticksPerSecond);
    }
    const int64_t seconds = nanoseconds / kSecond;
    const int64_t rest = nanoseconds % kSecond;
    return seconds * ticksPerSecond + (rest * ticksPerSecond + kSecond / 2) / kSecond;
}

void removeRegularFile(const QString &path)
{
    std::error_code error;
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        std::filesystem::remove(file, error);
    }
}

} // namespace

struct VideoChunkWriter::Core
{
    QString outputPath;
    RecordingSettings settings;
    DisplayInfo display;
    std::optional<QDateTime> startTimeOverride;
    std::optional<std::pair<QDateTime, int64_t>> timeOrigin; // set before the first frame

    std::atomic<bool> isRecording{false};
    std::atomic<bool> finishRequested{false}; // finish() is honoured once
    std::atomic<qint64> waitingBytes{0};      // pictures scheduled, not yet taken up by the queue

    // Only on the queue (or before start() returns).
    std::unique_ptr<VideoEncoder> encoder;
    std::optional<QDateTime> startTime;
    std::optional<int64_t> firstSampleTime;      // ns, capture clock
    std::optional<int64_t> lastAppendedTime;     // ticks
    std::optional<int64_t> lastWrittenVideoTime; // ticks
    std::exception_ptr failure;                  // the encoder or muxer failed: the file is over
    std::function<void(const QString &)> onFailure;
    Counters counters;

    int64_t ticksPerSecond() const { return int64_t(settings.frameRate) * 1000; }
    void writeFrame(const QImage &frame, int64_t presentationTime);
    RecordingSegment finishFile();
};

VideoChunkWriter::VideoChunkWriter(const QString &outputPath, const RecordingSettings &settings,
                                   const DisplayInfo &display, std::optional<QDateTime> startTimeOverride)
    : m_core(std::make_shared<Core>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.quelt.videowriter")))
{
    m_core->outputPath = outputPath;
    m_core->settings = settings;
    m_core->display = display;
    m_core->startTimeOverride = std::move(startTimeOverride);
}

VideoChunkWriter::~VideoChunkWriter()
{
    m_core->isRecording = false;
    m_core.reset(); // frames still queued find no writer and do nothing
    m_queue.reset();
    printLine(QStringLiteral("⚰️ VideoChunkWriter deinit"));
}

bool VideoChunkWriter::isRecording() const
{
    return m_core->isRecording.load();
}

QString VideoChunkWriter::outputPath() const
{
    return m_core->outputPath;
}

VideoChunkWriter::Counters VideoChunkWriter::counters() const
{
    return m_core->counters;
}

void VideoChunkWriter::start()
{
    Core &core = *m_core;
    const RecordingSettings &settings = core.settings;
    const QSizeF size = scaledCaptureSize(settings.maxResolutionWidth, settings.maxResolutionHeight,
                                          core.display.width, core.display.height);
    VideoEncoder::Config config;
    config.codec = settings.codec == VideoCodec::hevc ? VideoEncoder::Codec::Hevc : VideoEncoder::Codec::H264;
    config.captureSize = QSize(int(size.width()), int(size.height()));
    config.frameRate = settings.frameRate;
    config.bitrate = settings.bitrate;
    config.keyFrameInterval = settings.frameRate * 10;
    try {
        core.encoder = std::make_unique<VideoEncoder>(core.outputPath, config);
    } catch (const MediaError &error) {
        if (error.kind() == MediaError::Kind::WriteFailed) {
            throw; // the file itself could not be made
        }
        throw VideoWriterError(VideoWriterError::Kind::cannotStartWriting, error.message());
    }
    core.isRecording = true;
    debugLog(QStringLiteral("[recdiag-v7] Started writing video to: %1 (fps=%2)")
                 .arg(fileNameOf(core.outputPath))
                 .arg(settings.frameRate));
}

void VideoChunkWriter::setFailureHandler(std::function<void(const QString &)> handler)
{
    m_core->onFailure = std::move(handler);
}

void VideoChunkWriter::setTimeOrigin(const QDateTime &wallTime, std::chrono::nanoseconds captureTime)
{
    // Read on the queue only once a frame was posted after this.
    m_core->timeOrigin = std::make_pair(wallTime, int64_t(captureTime.count()));
}

void VideoChunkWriter::append(const QImage &frame, std::chrono::nanoseconds presentationTime)
{
    if (!m_core->isRecording.load()) {
        return;
    }
    const qint64 bytes = frame.sizeInBytes();
    m_core->waitingBytes += bytes;
    std::weak_ptr<Core> weak = m_core;
    m_queue->post([weak, frame, bytes, pts = presentationTime.count()] {
        if (const auto core = weak.lock()) {
            core->waitingBytes -= bytes;
            core->writeFrame(frame, pts);
        }
    });
}

void VideoChunkWriter::Core::writeFrame(const QImage &frame, int64_t presentationTime)
{
    if (!isRecording.load() || !encoder) {
        return;
    }
    if (!firstSampleTime) {
        firstSampleTime = presentationTime;
        const QDateTime now = Clock::current().now();
        if (startTimeOverride && *startTimeOverride <= now) {
            startTime = *startTimeOverride;
        } else if (timeOrigin) {
            const int64_t sinceOrigin = presentationTime - timeOrigin->second;
            startTime = std::min(now, timeOrigin->first.addMSecs(std::llround(sinceOrigin / 1e6)));
        } else {
            startTime = now;
        }
    }
    if (frame.isNull()) {
        return; // no picture: dropped without counting
    }
    // Re-time onto the chunk's clock, always after the previous frame.
    const int64_t frameDuration = encoder->ticksPerFrame();
    const int64_t relative = toTicks(presentationTime - *firstSampleTime, ticksPerSecond());
    const int64_t newTime =
        lastAppendedTime && relative <= *lastAppendedTime ? *lastAppendedTime + frameDuration : relative;
    lastAppendedTime = newTime;

    if (failure) {
        return; // the file is already over
    }
    const bool ready = counters.appended == 0 || waitingBytes.load() <= kMaxWaitingBytes;
    if (!ready) {
        ++counters.dropped;
        if (counters.dropped == 1 || counters.dropped % 60 == 0) {
            debugLog(QStringLiteral(
                         "[recdiag-v7] ⚠️ Video Input BACKPRESSURE - Dropped frame (total dropped: %1)")
                         .arg(counters.dropped));
        }
        return;
    }
    try {
        encoder->encode(frame, newTime, frameDuration);
        ++counters.appended;
        lastWrittenVideoTime = newTime;
    } catch (const MediaError &error) {
        ++counters.failed;
        debugLog(QStringLiteral("[recdiag-v7] ⚠️ Failed to append video sample buffer."));
        const bool fileIsOver = error.kind() == MediaError::Kind::WriteFailed ||
                                error.kind() == MediaError::Kind::EncoderFailed ||
                                error.kind() == MediaError::Kind::OutOfMemory;
        if (fileIsOver) {
            failure = std::current_exception();
            if (onFailure)
                onFailure(error.message());
        }
    }
}

QFuture<RecordingSegment> VideoChunkWriter::finish()
{
    if (!m_core->isRecording.load() || m_core->finishRequested.exchange(true)) {
        QPromise<RecordingSegment> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(VideoWriterError(VideoWriterError::Kind::notRecording)));
        promise.finish();
        return promise.future();
    }
    std::shared_ptr<Core> core = m_core; // kept alive until the file is finished
    return m_queue->run([core] { return core->finishFile(); });
}

RecordingSegment VideoChunkWriter::Core::finishFile()
{
    isRecording = false;
    if (!failure) {
        try {
            if (counters.appended == 0) {
                throw MediaError(
                    MediaError::Kind::WriteFailed,
                    QStringLiteral("%1: no video frames were written").arg(fileNameOf(outputPath)));
            }
            // The row ends at the last picture's time: so does the file.
            encoder->finish(1);
        } catch (const MediaError &) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        encoder.reset();
        if (counters.appended == 0) {
            removeRegularFile(outputPath); // nothing in it worth keeping
        }
        std::rethrow_exception(failure);
    }
    encoder.reset();

    const QFileInfo file(outputPath);
    if (!file.exists() || !file.isFile()) {
        throw VideoWriterError(VideoWriterError::Kind::cannotGetFileSize);
    }
    const qint64 fileSize = file.size();

    const QDateTime now = Clock::current().now();
    const double lastSeconds = lastWrittenVideoTime ? double(*lastWrittenVideoTime) / ticksPerSecond() : 0.0;
    const QDateTime start = startTime.value_or(now);
    const QDateTime end = startTime && std::isfinite(lastSeconds) && lastSeconds > 0
                              ? startTime->addMSecs(std::llround(lastSeconds * 1000))
                              : now;

    RecordingSegment segment;
    segment.id = RecordingSegment::makeID();
    segment.displayID = display.id;
    segment.startTime = start;
    segment.endTime = end;
    segment.filePath = file.absoluteFilePath();
    segment.fileSize = fileSize;
    segment.width = display.width;
    segment.height = display.height;
    segment.frameRate = settings.frameRate;
    segment.codec = settings.codec == VideoCodec::hevc ? QStringLiteral("hevc") : QStringLiteral("h264");
    segment.mediaType = QStringLiteral("video");

    debugLog(
        QStringLiteral("[recdiag-v7] Finished chunk: %1 size=%2MB duration=%3min videoAppended=%4 dropped=%5 "
                       "failed=%6")
            .arg(file.fileName())
            .arg(QString::asprintf("%.2f", fileSize / 1'000'000.0))
            .arg(QString::asprintf("%.2f", start.msecsTo(end) / 1000.0 / 60.0))
            .arg(counters.appended)
            .arg(counters.dropped)
            .arg(counters.failed));
    return segment;
}

} // namespace quelton
