#pragma once

#include "store/RecordingSegment.h"

#include <QString>

namespace quelton {

// A finished audio chunk with its saved row.
struct SavedAudioChunk
{
    RecordingSegment segment;
    QString path; // the chunk file (absolute path)
};

} // namespace quelton
