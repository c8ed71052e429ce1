#pragma once

#include "store/RecordingSettings.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quelton {

class DatabaseManager;

// What one audio chunk's transcription needs, in the order the recording
// engine hands it over.
struct ChunkTranscriptionRequest
{
    QString fileURL;                             // the chunk file (absolute path)
    QString recordingID;                         // its `recordings` row
    QString sourceLabel;                         // "Mic" or "System"
    std::optional<QString> referenceRecordingID; // the system-audio row of the same period
    bool waitForReferenceTranscripts = true;
    std::optional<double> echoWindowSeconds; // absent: 5.0
    std::optional<QSet<int>> droppedWindows; // from the echo check
    std::optional<double> droppedWindowSeconds;
    bool diarize = false; // honoured for "System" only
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    std::optional<double> diarizationThreshold;
    std::optional<double> diarizationLatency;
    bool isSystemAudio = false; // not read by the service
};

// Transcribes saved audio chunks into transcript rows. The recording manager
// makes one and keeps it; it does no work at construction.
//
// Speech recognition is not part of this build yet: `prepare` and
// `transcribeChunk` say so in the diagnostic log and return, leaving the
// chunk without transcripts (the catch-up job picks such chunks up later).
//
// Threads: the GUI thread.
class AudioTranscriptionService : public QObject
{
    Q_OBJECT
public:
    AudioTranscriptionService(DatabaseManager *databaseManager, RecordingSettings settings,
                              QObject *parent = nullptr);

    const RecordingSettings &settings() const { return m_settings; }
    void setSettings(const RecordingSettings &settings) { m_settings = settings; }

    // Makes the speech models ready; never throws.
    QCoro::Task<> prepare();

    // Transcribes one chunk and saves its rows; never throws.
    QCoro::Task<> transcribeChunk(ChunkTranscriptionRequest request);

private:
    DatabaseManager *m_databaseManager;
    RecordingSettings m_settings;
};

} // namespace quelton
