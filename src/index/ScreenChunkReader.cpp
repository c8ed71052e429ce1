#include "index/ScreenChunkReader.h"

#include "index/ScreenTextReading.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaError.h"
#include "platform/ocr/AverageHash.h"
#include "platform/ocr/TextRecognizer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <bit>
#include <cmath>
#include <deque>

namespace quelton {

namespace {

constexpr int kPauseEverySamples = 4;
constexpr unsigned long kPauseMilliseconds = 80;
constexpr double kFrameToleranceSeconds = 1.0;

struct Recognized
{
    RecognitionResult result;
    double seconds = 0;
};

Recognized recognizeOnThisThread(const QImage &frame)
{
    // One recogniser per pool thread, made on first use, kept by the thread.
    thread_local std::unique_ptr<TextRecognizer> recognizer = TextRecognizer::create();
    QElapsedTimer timer;
    timer.start();
    RecognitionResult result =
        ScreenTextReading::compose(recognizer->recognizeLines(frame), ScreenChunkReader::kMinTextConfidence);
    return Recognized{std::move(result), timer.nsecsElapsed() / 1e9};
}

} // namespace

ChunkReading ScreenChunkReader::read(const QString &path, QThreadPool &recognizers, const CancelToken &cancel,
                                     const std::function<void()> &onFirstRecognition)
{
    ChunkReading reading;
    std::unique_ptr<FrameReader> reader;
    try {
        reader = std::make_unique<FrameReader>(path);
    } catch (const MediaError &error) {
        // A chunk without pictures is read: there is nothing to find in it.
        // Any other failure leaves it for another try.
        if (error.kind() != MediaError::Kind::NoVideoTrack) {
            reading.outcome = ChunkReading::Outcome::Unreadable;
            reading.error = error.message();
        }
        return reading;
    }
    reading.durationSeconds = reader->durationSeconds();
    const double duration = reading.durationSeconds;
    if (!(duration > 0) || !std::isfinite(duration)) {
        reading.outcome = ChunkReading::Outcome::NoDuration;
        return reading;
    }

    const FrameReader::Options options{kFrameToleranceSeconds, kFrameToleranceSeconds, QSize()};
    const size_t maxInFlight = size_t(std::max(2, recognizers.maxThreadCount() * 2));
    std::deque<std::pair<double, QFuture<Recognized>>> inFlight;
    ScreenTextRuns runs;
    const auto applyOldest = [&] {
        auto [sampleTime, future] = std::move(inFlight.front());
        inFlight.pop_front();
        const Recognized recognized = future.result();
        reading.recognizeSeconds += recognized.seconds;
        runs.read(sampleTime, recognized.result);
    };

    std::optional<quint64> lastHash;
    QElapsedTimer timer;
    for (int index = 0;; ++index) {
        const double t = index * kSampleIntervalSeconds;
        if (index % kPauseEverySamples == 0) {
            if (cancel.isCancelled())
                break;
            QThread::msleep(kPauseMilliseconds);
        }
        ++reading.samples;
        timer.start();
        std::optional<FrameReader::Frame> frame;
        try {
            frame = reader->frameAt(t, options);
            reading.decodeSeconds += timer.nsecsElapsed() / 1e9;
        } catch (const MediaError &) {
            frame.reset(); // this sample is skipped
        }
        if (frame) {
            timer.start();
            const std::optional<quint64> hash = averageHash8x8(frame->image);
            reading.hashSeconds += timer.nsecsElapsed() / 1e9;
            const bool unchanged =
                hash && lastHash && std::popcount(*hash ^ *lastHash) <= kHashDistanceThreshold;
            if (!unchanged) {
                if (hash)
                    lastHash = hash;
                if (reading.recognitions == 0 && onFirstRecognition)
                    onFirstRecognition();
                ++reading.recognitions;
                QImage image = std::move(frame->image);
                inFlight.emplace_back(
                    t, QtConcurrent::run(&recognizers, [image] { return recognizeOnThisThread(image); }));
                while (inFlight.size() > maxInFlight)
                    applyOldest();
            }
        }
        if (!(t + kSampleIntervalSeconds < duration))
            break;
    }
    while (!inFlight.empty())
        applyOldest();
    reading.runs = runs.finish(duration);
    return reading;
}

} // namespace quelton
