#pragma once

#include "index/SearchResult.h"

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace quelton {

// The picture of one search hit: a frame of the screen at its moment, a
// message in its place ("Only audio", "No preview"), or still loading.
struct ThumbnailState
{
    enum class Kind
    {
        loading,
        video,
        unavailable,
    };
    Kind kind = Kind::loading;
    QImage image;
    QString message;

    static ThumbnailState video(QImage image) { return {Kind::video, std::move(image), {}}; }
    static ThumbnailState unavailable(QString message) { return {Kind::unavailable, {}, std::move(message)}; }
};

// Makes the thumbnail of a hit; never throws (failures are states).
using ThumbnailLoader = std::function<QCoro::Task<ThumbnailState>(SearchResult)>;

} // namespace quelton
