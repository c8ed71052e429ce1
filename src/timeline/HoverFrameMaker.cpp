#include "timeline/HoverFrameMaker.h"

#include "core/Clock.h"
#include "platform/media/FrameReader.h"
#include "timeline/SegmentFileResolver.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent>

namespace quelton {

QCoro::Task<QImage> makeHoverFrame(RecordingSegment segment, QDateTime date, QSize maxSize)
{
    const std::optional<QString> file = SegmentFileResolver::resolve(segment, Clock::current().now());
    if (!file)
        co_return QImage();
    const double seconds = std::max(0.0, segment.startTime.msecsTo(date) / 1000.0);
    QFuture<QImage> decoding = QtConcurrent::run([path = *file, seconds, maxSize]() -> QImage {
        try {
            FrameReader reader(path);
            FrameReader::Options options;
            options.maxSize = maxSize;
            return reader.frameAt(seconds, options).image;
        } catch (const std::exception &) {
            return {};
        }
    });
    co_return co_await decoding;
}

} // namespace quelton
