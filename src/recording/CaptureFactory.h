#pragma once

#include "store/DisplayInfo.h"
#include "store/RecordingSettings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quelton {

class AudioChunkWriter;
class MicCapture;
class ScreenCapture;
class SystemAudioCapture;
class VideoChunkWriter;

// Where the recording engine gets its captures, its chunk writers and the
// answers about what can be captured. The desktop's (DesktopCaptureFactory)
// is the default; an engine test hands in one that scripts the captures, so
// the engine runs without an X server or a sound server.
//
// The writers are the real ones unless a subclass says otherwise: they are
// returned unstarted, and the engine starts them.
//
// Threads: the probes (availableDisplays, screenCaptureAvailable,
// microphoneAvailable) may block and run on worker threads, possibly at the
// same time; everything else runs on the GUI thread. The engine keeps the
// factory alive for as long as a probe of it runs.
class CaptureFactory
{
public:
    virtual ~CaptureFactory() = default;

    // The displays that can be recorded, in the server's order.
    virtual QList<DisplayInfo> availableDisplays() = 0;
    virtual bool screenCaptureAvailable() = 0;
    virtual bool microphoneAvailable() = 0;

    virtual std::unique_ptr<ScreenCapture> makeScreenCapture(const DisplayInfo &display,
                                                             const RecordingSettings &settings) = 0;
    virtual std::unique_ptr<MicCapture> makeMicCapture() = 0;
    virtual std::unique_ptr<SystemAudioCapture> makeSystemAudioCapture() = 0;

    virtual std::shared_ptr<VideoChunkWriter>
    makeVideoChunkWriter(const QString &path, const RecordingSettings &settings, const DisplayInfo &display,
                         std::optional<QDateTime> startTimeOverride);
    virtual std::shared_ptr<AudioChunkWriter> makeAudioChunkWriter(const QString &path);
};

} // namespace quelton
