#pragma once

#include "core/CancelToken.h"
#include "store/OCRObservation.h"

#include <QList>
#include <QString>

class QThreadPool;

namespace quelton {

// What reading one screen chunk gave.
struct ChunkReading
{
    enum class Outcome
    {
        Read,       // sampled to the end (or until cancelled); `runs` hold the text
        Unreadable, // the file could not be opened or its length read; `error` says why
        NoDuration, // its length is zero or not a finite number
    };
    Outcome outcome = Outcome::Read;
    QString error;
    double durationSeconds = 0;
    QList<OCRObservation> runs; // without ids or recording id
    int samples = 0;
    int recognitions = 0;
    double decodeSeconds = 0;
    double hashSeconds = 0;
    double recognizeSeconds = 0; // summed over the recognition workers
};

// Samples a screen chunk every 1.5 s from its start, skips frames whose 8×8
// average hash is within 4 bits of the last frame that was read, recognises
// the text of the others (lines of confidence ≥ 0.3) and builds the runs of
// unchanged text. Frames are decoded and hashed on the calling thread, in
// order; recognitions run on `recognizers` (one TextRecognizer per pool
// thread, made on first use and kept by that thread), several at once, and
// their results are applied in sample order. Every fourth sample is preceded
// by an 80 ms pause, so reading never crowds out recording.
//
// Threads: call from a worker thread, never the GUI thread.
class ScreenChunkReader
{
public:
    static constexpr double kSampleIntervalSeconds = 1.5;
    static constexpr int kHashDistanceThreshold = 4;
    static constexpr float kMinTextConfidence = 0.3f;

    // `onFirstRecognition` runs on the calling thread before the first frame
    // is recognised (the thread-information log line).
    static ChunkReading read(const QString &path, QThreadPool &recognizers, const CancelToken &cancel,
                             const std::function<void()> &onFirstRecognition = {});
};

} // namespace quelton
