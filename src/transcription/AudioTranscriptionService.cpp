#include "AudioTranscriptionService.h"

#include "store/DebugLog.h"

namespace quelton {

AudioTranscriptionService::AudioTranscriptionService(DatabaseManager *databaseManager,
                                                     RecordingSettings settings, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_settings(std::move(settings))
{}

QCoro::Task<> AudioTranscriptionService::prepare()
{
    debugLog(QStringLiteral("Speech models: transcription is not available yet in this build"));
    co_return;
}

QCoro::Task<> AudioTranscriptionService::transcribeChunk(ChunkTranscriptionRequest request)
{
    debugLog(QStringLiteral("Transcription is not available yet; recording ") + request.recordingID +
             QStringLiteral(" (") + request.sourceLabel + QStringLiteral(") left untranscribed"));
    co_return;
}

} // namespace quelton
