#include "CaptureFactory.h"

#include "recording/AudioChunkWriter.h"
#include "recording/VideoChunkWriter.h"

namespace quelton {

std::shared_ptr<VideoChunkWriter>
CaptureFactory::makeVideoChunkWriter(const QString &path, const RecordingSettings &settings,
                                     const DisplayInfo &display, std::optional<QDateTime> startTimeOverride)
{
    return std::make_shared<VideoChunkWriter>(path, settings, display, startTimeOverride);
}

std::shared_ptr<AudioChunkWriter> CaptureFactory::makeAudioChunkWriter(const QString &path)
{
    return std::make_shared<AudioChunkWriter>(path);
}

} // namespace quelton
