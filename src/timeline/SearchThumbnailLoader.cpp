#include "timeline/SearchThumbnailLoader.h"

#include "core/Clock.h"
#include "platform/media/FrameReader.h"
#include "store/DatabaseManager.h"
#include "timeline/SegmentFileResolver.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent>

namespace quelton {

namespace {

const QSize MaxThumbnailSize(160, 100);

} // namespace

SearchThumbnailLoader::SearchThumbnailLoader(DatabaseManager *database, QString recordingsFolder)
    : m_state(std::make_shared<State>())
{
    m_state->database = database;
    m_state->recordingsFolder = std::move(recordingsFolder);
    m_state->workers.setMaxThreadCount(2);
}

SearchThumbnailLoader::~SearchThumbnailLoader() = default;

ThumbnailLoader SearchThumbnailLoader::loader()
{
    return [state = m_state](SearchResult result) { return run(state, std::move(result)); };
}

QCoro::Task<ThumbnailState> SearchThumbnailLoader::load(SearchResult result)
{
    return run(m_state, std::move(result));
}

QCoro::Task<ThumbnailState> SearchThumbnailLoader::run(std::shared_ptr<State> state, SearchResult result)
{
    std::optional<RecordingSegment> recording;
    try {
        QFuture<std::optional<RecordingSegment>> lookup =
            state->database->fetchVideoRecordingAt(result.absoluteTime);
        recording = co_await lookup;
    } catch (const std::exception &) {
        co_return ThumbnailState::unavailable(QStringLiteral("No preview"));
    }
    if (!recording)
        co_return ThumbnailState::unavailable(QStringLiteral("Only audio"));
    const std::optional<QString> file =
        SegmentFileResolver::resolve(*recording, Clock::current().now(), state->recordingsFolder);
    if (!file)
        co_return ThumbnailState::unavailable(QStringLiteral("No preview"));
    const double seconds = recording->startTime.msecsTo(result.absoluteTime) / 1000.0;
    QFuture<QImage> decoding = QtConcurrent::run(&state->workers, [path = *file, seconds]() -> QImage {
        try {
            FrameReader reader(path);
            FrameReader::Options options;
            options.maxSize = MaxThumbnailSize;
            return reader.frameAt(std::max(0.0, seconds), options).image;
        } catch (const std::exception &) {
            return {};
        }
    });
    QImage image = co_await decoding;
    if (image.isNull())
        co_return ThumbnailState::unavailable(QStringLiteral("No preview"));
    co_return ThumbnailState::video(std::move(image));
}

} // namespace quelton
