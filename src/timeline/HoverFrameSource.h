#pragma once

#include "store/RecordingSegment.h"

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <memory>

namespace quelton {

class SerialQueue;

// The pictures of the hover preview: the frame of a screen chunk on screen
// at a moment, at most `maxSize`, or a null image when the chunk cannot be
// found or read.
//
// A pointer resting over the strip asks again and again for moments close
// to each other, so the source keeps what makes the next answer cheap: the
// last chunks stay open (decoding goes on from where it stopped instead of
// reopening and walking from a key frame), the frames it converted stay in
// a small cache, and while nothing newer is asked it converts the frames a
// few seconds before and after the last answer. A newer request stops that
// work at the next frame.
//
// Threads: construct, call and destroy on one thread (the GUI thread). The
// files are resolved, opened and decoded on the source's own worker; the
// futures finish there. Destruction waits for the frame being decoded.
class HoverFrameSource
{
public:
    explicit HoverFrameSource(QSize maxSize = QSize(800, 450), int cachedFrames = 30);
    ~HoverFrameSource();
    HoverFrameSource(const HoverFrameSource &) = delete;
    HoverFrameSource &operator=(const HoverFrameSource &) = delete;

    // The future always finishes with an image (null on failure), never
    // with an exception.
    QFuture<QImage> frameAt(const RecordingSegment &segment, const QDateTime &date);

    // Requests answered from the cache, for tests and the benchmark.
    int cacheHits() const;

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace quelton
