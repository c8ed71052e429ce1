// The transcription subsystem's jobs over stored audio, run as operations of
// the recording manager so the settings window can follow their progress.
// Speech recognition is not part of this build yet: both jobs say so in the
// diagnostic log and leave the stored audio as it is.
#include "RecordingManager.h"

#include "store/DebugLog.h"

namespace quelton {

QCoro::Task<> RecordingManager::catchUpMissingTranscripts()
{
    debugLog(QStringLiteral("Transcript catch-up: transcription is not available yet; nothing caught up"));
    co_return;
}

QCoro::Task<> RecordingManager::reindexAllAudio()
{
    debugLog(QStringLiteral("Audio re-index: transcription is not available yet; nothing re-indexed"));
    co_return;
}

} // namespace quelton
