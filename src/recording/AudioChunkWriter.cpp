#include "recording/AudioChunkWriter.h"

#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "platform/media/AlacEncoder.h"
#include "platform/media/AudioConverter.h"
#include "platform/media/MediaError.h"
#include "store/DebugLog.h"

#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <filesystem>

namespace quelton {

namespace {

constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;

// Writer states, numbered as the status in the premature-stop line.
enum class Status
{
    unknown = 0,
    writing = 1,
    completed = 2,
    failed = 3,
    cancelled = 4
};

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString rateText(int rate)
{
    return QString::number(rate) + QStringLiteral(".0");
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

struct AudioChunkWriter::Core
{
    QString outputPath;
    std::atomic<bool> isRecording{false};
    std::atomic<bool> finishRequested{false}; // finish() is honoured once

    // Only on the queue (or before start() returns).
    std::unique_ptr<AlacEncoder> encoder;
    std::unique_ptr<AudioConverter> converter;
    std::optional<QDateTime> startTime;
    Status status = Status::unknown;
    QString failureReason;
    std::function<void(const QString &)> onFailure;
    int64_t totalSamplesWritten = 0;

    static PcmFormat outputFormat()
    {
        return PcmFormat{kOutputRate, kOutputChannels, SampleFormat::Int16, false};
    }
    void writeBuffer(const PcmBuffer &buffer);
    bool configurePipeline(const PcmFormat &source);
    bool ensureConverter(const PcmFormat &source);
    void encode(const PcmBuffer &converted);
    Result finishFile();
};

AudioChunkWriter::AudioChunkWriter(const QString &outputPath)
    : m_core(std::make_shared<Core>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.quelt.audiowriter")))
{
    m_core->outputPath = outputPath;
}

AudioChunkWriter::~AudioChunkWriter()
{
    m_core->isRecording = false;
    m_core.reset(); // buffers still queued find no writer and do nothing
    m_queue.reset();
    printLine(QStringLiteral("⚰️ AudioChunkWriter deinit"));
}

bool AudioChunkWriter::isRecording() const
{
    return m_core->isRecording.load();
}

QString AudioChunkWriter::outputPath() const
{
    return m_core->outputPath;
}

int64_t AudioChunkWriter::totalSamplesWritten() const
{
    return m_core->totalSamplesWritten;
}

void AudioChunkWriter::start()
{
    try {
        m_core->encoder = std::make_unique<AlacEncoder>(m_core->outputPath, kOutputRate, kOutputChannels);
    } catch (const MediaError &error) {
        if (error.kind() == MediaError::Kind::WriteFailed) {
            throw; // the file itself could not be made
        }
        throw AudioWriterError(AudioWriterError::Kind::initializationFailed);
    }
    m_core->isRecording = true;
    m_core->startTime = Clock::current().now();
    printLine(QStringLiteral("🎙️ AudioChunkWriter ready (robust): ") + fileNameOf(m_core->outputPath));
}

void AudioChunkWriter::append(const PcmBuffer &buffer)
{
    std::lock_guard lock(m_pendingMutex);
    m_pending.push_back(buffer);
    if (buffer.format.sampleRate > 0) {
        m_pendingSeconds += double(buffer.frameCount) / buffer.format.sampleRate;
    }
    if (m_pendingSeconds >= kHandOffSeconds) {
        handOff(std::exchange(m_pending, {}));
    }
}

void AudioChunkWriter::handOff(std::vector<PcmBuffer> batch)
{
    m_pendingSeconds = 0;
    if (batch.empty()) {
        return;
    }
    std::weak_ptr<Core> weak = m_core;
    m_queue->post([weak, batch = std::move(batch)] {
        if (const auto core = weak.lock()) {
            for (const PcmBuffer &buffer : batch) {
                core->writeBuffer(buffer);
            }
        }
    });
}

void AudioChunkWriter::Core::writeBuffer(const PcmBuffer &buffer)
{
    if (!isRecording.load()) {
        return;
    }
    if (!buffer.format.isValid()) {
        return; // no usable format description
    }
    if (status == Status::unknown && !configurePipeline(buffer.format)) {
        return; // the next buffer tries again
    }
    if (status != Status::writing || !ensureConverter(buffer.format)) {
        return;
    }
    if (!buffer.isConsistent()) {
        debugLog(
            QStringLiteral(
                "⚠️ [audio] bufferFromCMSampleBuffer returned nil — sourceFormat: rate=%1 channels=%2 "
                "commonFormat=%3 interleaved=%4")
                .arg(rateText(buffer.format.sampleRate))
                .arg(buffer.format.channels)
                .arg(int(buffer.format.sampleFormat))
                .arg(buffer.format.interleaved ? QStringLiteral("true") : QStringLiteral("false")));
        return;
    }
    try {
        encode(converter->convert(buffer));
    } catch (const MediaError &error) {
        if (error.kind() == MediaError::Kind::ConverterFailed) {
            debugLog(QStringLiteral("❌ [audio] Info: Conversion error: ") + error.message());
            return;
        }
        // The encoder or the file failed: this chunk cannot be completed.
        status = Status::failed;
        failureReason = error.message();
        debugLog(QStringLiteral("❌ [audio] Writing failed: ") + failureReason);
        if (onFailure)
            onFailure(failureReason);
    }
}

void AudioChunkWriter::setFailureHandler(std::function<void(const QString &)> handler)
{
    m_core->onFailure = std::move(handler);
}

bool AudioChunkWriter::Core::configurePipeline(const PcmFormat &source)
{
    if (!encoder) {
        return false;
    }
    status = Status::writing;
    debugLog(QStringLiteral("🎙️ [audio] Pipeline configured. Source: %1Hz -> PCM: 48k Int16 -> ALAC")
                 .arg(rateText(source.sampleRate)));
    return true;
}

bool AudioChunkWriter::Core::ensureConverter(const PcmFormat &source)
{
    if (converter && converter->inputFormat() == source) {
        return true;
    }
    debugLog(QStringLiteral("🎙️ [audio] Creating new converter: %1 -> 48000")
                 .arg(rateText(source.sampleRate)));
    try {
        if (converter) {
            encode(converter->flush()); // the old format's last samples keep the time line whole
        }
        converter = std::make_unique<AudioConverter>(source, outputFormat());
        return true;
    } catch (const MediaError &error) {
        converter.reset();
        debugLog(QStringLiteral("❌ [audio] Info: Conversion error: ") + error.message());
        return false;
    }
}

void AudioChunkWriter::Core::encode(const PcmBuffer &converted)
{
    if (converted.frameCount <= 0) {
        return;
    }
    encoder->write(converted);
    totalSamplesWritten += converted.frameCount;
}

QFuture<AudioChunkWriter::Result> AudioChunkWriter::finish()
{
    if (!m_core->isRecording.load() || m_core->finishRequested.exchange(true)) {
        QPromise<Result> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(AudioWriterError(AudioWriterError::Kind::notRecording)));
        promise.finish();
        return promise.future();
    }
    std::shared_ptr<Core> core = m_core; // kept alive until the file is finished
    std::lock_guard lock(m_pendingMutex);
    handOff(std::exchange(m_pending, {}));
    return m_queue->run([core] { return core->finishFile(); });
}

AudioChunkWriter::Result AudioChunkWriter::Core::finishFile()
{
    isRecording = false;
    if (status == Status::writing) {
        try {
            if (converter) {
                encode(converter->flush());
            }
            encoder->finish();
            status = Status::completed;
        } catch (const MediaError &error) {
            status = Status::failed;
            failureReason = error.message();
        }
    }
    encoder.reset(); // closes the file
    if (status == Status::completed) {
        const QFileInfo file(outputPath);
        const qint64 fileSize = file.exists() ? file.size() : 0;
        printLine(QStringLiteral("🎙️ Audio Writer finished (robust): ") + file.fileName());
        const QDateTime now = Clock::current().now();
        return Result{startTime.value_or(now), now, fileSize};
    }
    if (status == Status::failed) {
        // Left in place: the fragments written before the failure decode.
        debugLog(QStringLiteral("❌ [audio] Chunk not completed: ") + failureReason);
        throw AudioWriterError(AudioWriterError::Kind::writeFailed, failureReason);
    }
    removeRegularFile(outputPath);
    debugLog(
        QStringLiteral("⚠️ AudioChunkWriter: Pre-mature stop. Writer status: %1. No samples recorded.")
            .arg(int(status)));
    throw AudioWriterError(AudioWriterError::Kind::noSamples);
}

} // namespace quelton
