#pragma once

#include "core/CancelToken.h"

#include <QList>
#include <QString>

namespace quelton {

// The clustering values a caller may set; everything else is the diarizer's
// own default.
struct DiarizerConfig
{
    int minSpeakers = 2;
    int maxSpeakers = 5;
    double clusteringThreshold = 0.6;
};

// One turn as the diarizer reports it: its speaker id and seconds from the
// start of the file.
struct DiarizedTurn
{
    QString speakerID;
    float start = 0;
    float end = 0;
};

// An offline speaker diarizer with its models loaded (segmentation, speaker
// embeddings, clustering). The loaded models are shared; every `process`
// call works with its own state and configuration.
//
// Threads: `process` runs on a worker thread and may block for a long time;
// implementations serialise calls themselves if they must.
class SpeakerDiarizer
{
public:
    virtual ~SpeakerDiarizer() = default;

    // The name of the model set, for log lines.
    virtual QString name() const = 0;

    // Who spoke when in a 16 kHz mono 16-bit WAV file. Throws
    // std::runtime_error on failure; throws OperationCancelled when `cancel`
    // is set.
    virtual QList<DiarizedTurn> process(const QString &wavPath, const DiarizerConfig &config,
                                        const CancelToken &cancel) = 0;
};

} // namespace quelton
