#include "timeline/HoverFrameSource.h"

#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "platform/media/FrameReader.h"
#include "timeline/SegmentFileResolver.h"

#include <QPromise>

#include <atomic>
#include <deque>
#include <limits>
#include <map>

namespace quelton {

namespace {

constexpr int kOpenReaders = 2;         // chunks kept open
constexpr double kNeighbourSeconds = 8; // converted ahead of and behind the last answer
constexpr int kMaxNeighbourFrames = 10; // on each side, for chunks of higher frame rates
constexpr double kEarlier = 1e-3;       // "just before" a frame's time, in seconds
constexpr double kForever = std::numeric_limits<double>::infinity();

} // namespace

// Everything the worker thread owns. Only `latest`, `closing` and `hits`
// are touched by the calling thread.
struct HoverFrameSource::Worker
{
    struct Cached
    {
        QImage image;
        double from = 0;         // the frame's time
        double until = kForever; // the next frame's time: the frame is on screen in [from, until)
        quint64 used = 0;
    };
    struct OpenReader
    {
        QString path;
        std::unique_ptr<FrameReader> reader;
    };

    QSize maxSize;
    int capacity = 0;
    std::atomic<quint64> latest{0};
    std::atomic<bool> closing{false};
    std::atomic<int> hits{0};

    std::deque<OpenReader> readers;                     // most recently used first
    std::map<QString, std::map<double, Cached>> frames; // by file, then by the frame's time
    int cachedCount = 0;
    quint64 useClock = 0;

    bool superseded(quint64 serial) const { return closing || serial != latest; }

    FrameReader *readerFor(const QString &path)
    {
        for (auto it = readers.begin(); it != readers.end(); ++it) {
            if (it->path == path) {
                std::rotate(readers.begin(), it, it + 1);
                return readers.front().reader.get();
            }
        }
        readers.push_front({path, std::make_unique<FrameReader>(path, FrameReader::Threading::Frames)});
        if (int(readers.size()) > kOpenReaders)
            readers.pop_back();
        return readers.front().reader.get();
    }

    const Cached *lookup(const QString &path, double seconds)
    {
        auto file = frames.find(path);
        if (file == frames.end())
            return nullptr;
        auto after = file->second.upper_bound(seconds);
        if (after == file->second.begin())
            return nullptr;
        Cached &entry = std::prev(after)->second;
        if (seconds >= entry.until)
            return nullptr;
        entry.used = ++useClock;
        return &entry;
    }

    void store(const QString &path, double from, double until, QImage image)
    {
        Cached &entry = frames[path][from];
        if (entry.image.isNull())
            ++cachedCount;
        entry = {std::move(image), from, until, ++useClock};
        while (cachedCount > capacity)
            evictOldest();
    }

    void evictOldest()
    {
        auto oldestFile = frames.end();
        std::map<double, Cached>::iterator oldest;
        for (auto file = frames.begin(); file != frames.end(); ++file) {
            for (auto it = file->second.begin(); it != file->second.end(); ++it) {
                if (oldestFile == frames.end() || it->second.used < oldest->second.used) {
                    oldestFile = file;
                    oldest = it;
                }
            }
        }
        oldestFile->second.erase(oldest);
        if (oldestFile->second.empty())
            frames.erase(oldestFile);
        --cachedCount;
    }

    // Converts the frame at `seconds` and caches it; its time, or none.
    std::optional<double> decode(FrameReader &reader, const QString &path, double seconds, QImage *image)
    {
        FrameReader::Options options;
        options.maxSize = maxSize;
        FrameReader::Frame frame = reader.frameAt(seconds, options);
        if (image)
            *image = frame.image;
        const double until = reader.nextFrameSeconds().value_or(kForever);
        store(path, frame.timeSeconds, until, std::move(frame.image));
        return frame.timeSeconds;
    }

    // The frames following `from`, up to the neighbourhood's end.
    void walkForward(FrameReader &reader, const QString &path, double from, double end, quint64 serial)
    {
        for (int count = 0; count < kMaxNeighbourFrames && !superseded(serial); ++count) {
            const std::optional<double> next = reader.nextFrameSeconds();
            if (!next || *next <= from || *next >= end)
                return;
            decode(reader, path, *next, nullptr);
            from = *next;
        }
    }

    void prefetch(const QString &path, double shown, quint64 serial)
    {
        const double ahead = shown + kNeighbourSeconds;
        const double behind = std::max(0.0, shown - kNeighbourSeconds);
        try {
            FrameReader *reader = readerFor(path);
            const Cached *current = lookup(path, shown);
            if (current && current->until < kForever &&
                !(lookup(path, current->until) && lookup(path, ahead))) {
                reader->frameAt(shown, {0, 0, QSize(1, 1)}); // position the reader; the picture is cached
                walkForward(*reader, path, shown, ahead, serial);
            }
            if (superseded(serial) || shown <= 0 || (lookup(path, behind) && lookup(path, shown - kEarlier)))
                return;
            const std::optional<double> start = decode(*reader, path, behind, nullptr);
            if (start && *start < shown)
                walkForward(*reader, path, *start, shown, serial);
        } catch (const std::exception &) {
            // A damaged chunk: what was cached stays; the next request reports it.
        }
    }

    struct Answer
    {
        QImage image; // null: no picture
        QString path;
        double shown = 0;     // the frame's time
        bool decoded = false; // not from the cache: to be cached once the caller has it
    };

    // The answer to one request, from the cache or decoded. The frame that
    // follows it (how long the answer stays on screen, for the cache) is
    // left for later: the caller is waiting.
    Answer serve(const RecordingSegment &segment, double seconds)
    {
        Answer answer;
        const std::optional<QString> file = SegmentFileResolver::resolve(segment, Clock::current().now());
        if (!file)
            return answer;
        answer.path = *file;
        if (const Cached *hit = lookup(*file, seconds)) {
            ++hits;
            answer.image = hit->image;
            answer.shown = hit->from;
            return answer;
        }
        try {
            FrameReader::Options options;
            options.maxSize = maxSize;
            FrameReader::Frame frame = readerFor(*file)->frameAt(seconds, options);
            answer.image = std::move(frame.image);
            answer.shown = frame.timeSeconds;
            answer.decoded = true;
        } catch (const std::exception &) {
            answer.image = QImage();
        }
        return answer;
    }

    void cache(const Answer &answer)
    {
        try {
            const double until = readerFor(answer.path)->nextFrameSeconds().value_or(kForever);
            store(answer.path, answer.shown, until, answer.image);
        } catch (const std::exception &) {
            // Not cached; the next request decodes it again.
        }
    }
};

HoverFrameSource::HoverFrameSource(QSize maxSize, int cachedFrames)
    : m_worker(std::make_shared<Worker>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.quelt.hoverFrames")))
{
    m_worker->maxSize = maxSize;
    m_worker->capacity = std::max(1, cachedFrames);
}

HoverFrameSource::~HoverFrameSource()
{
    m_worker->closing = true;
    m_queue.reset(); // waits for the frame being decoded
}

int HoverFrameSource::cacheHits() const
{
    return m_worker->hits;
}

QFuture<QImage> HoverFrameSource::frameAt(const RecordingSegment &segment, const QDateTime &date)
{
    const quint64 serial = ++m_worker->latest;
    const double seconds = std::max(0.0, segment.startTime.msecsTo(date) / 1000.0);
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    m_queue->post([worker = m_worker, promise, segment, seconds, serial] {
        Worker::Answer answer;
        if (!worker->closing)
            answer = worker->serve(segment, seconds);
        promise->addResult(answer.image);
        promise->finish();
        if (answer.image.isNull())
            return;
        if (answer.decoded)
            worker->cache(answer);
        // Answered: use the rest of the pause for the neighbours.
        if (!worker->superseded(serial))
            worker->prefetch(answer.path, answer.shown, serial);
    });
    return future;
}

} // namespace quelton
