#pragma once

#include "core/CancelToken.h"
#include "platform/media/Composition.h"
#include "store/RecordingSegment.h"
#include "timeline/TimelineTypes.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace quelton {

// Turns the composition blocks into a Composition: each block's chunk file
// inserted from its time zero at the block's place (block start / scale),
// video into video tracks, microphone audio and system audio (including the
// audio inside screen chunks) into two families of audio tracks. A track is
// reused while its segments overlap the new range by no more than 0.01 s.
// Files are probed off the GUI thread, one at a time; a block that fails is
// counted, logged and skipped, and the build never stops early. Cancellation
// is looked at once, after the last block.
//
// Threads: run the task on the GUI thread.
class CompositionBuilder
{
public:
    struct Result
    {
        bool cancelled = false;
        std::shared_ptr<Composition> composition;
        QList<int32_t> micTrackIDs;    // in creation order
        QList<int32_t> systemTrackIDs; // in creation order
        int insertedCount = 0;
        int noSegment = 0;
        int noFile = 0;
        int assetError = 0;
    };
    // The row of a block's recording id, looked up afresh for every block.
    using RowLookup = std::function<std::optional<RecordingSegment>(const QString &recordingID)>;

    static QCoro::Task<Result> build(QList<VisualBlock> blocks, double scale, RowLookup lookup,
                                     CancelToken token, QString recordingsFolder = {});

    // The first track of `tracks` whose segments overlap [start, start + duration)
    // by no more than 0.01 s, or a new track appended to `tracks`.
    static int32_t pickTrack(Composition &composition, QList<int32_t> &tracks, CompositionMediaType type,
                             int64_t start, int64_t duration);
};

} // namespace quelton
