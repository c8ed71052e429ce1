#pragma once

#include "core/CancelToken.h"
#include "store/RecordingSegment.h"
#include "store/RecordingSettings.h"
#include "transcription/SavedAudioChunk.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quelton {

class AudioTranscriptionService;
class DatabaseManager;
class EmbeddingService;
struct ChunkTranscriptionRequest;
enum class TranscriptionOutcome;

// What the echo check of a microphone chunk against the system-audio chunk
// recorded with it found: the seconds to leave out, and whether the force
// rule dropped the whole chunk (with the share of windows that made it).
struct EchoCheckResult
{
    QSet<int> dropWindows;
    bool forcedAll = false;
    double ratio = 0;
};
// Runs the echo check. Blocking; called on worker threads.
using EchoChecker = std::function<EchoCheckResult(const QString &micPath, const QString &sysPath,
                                                  float threshold, float forceThreshold)>;

// The transcription jobs over audio chunks, each handing every recording to
// the transcription service's serial job queue (so no two of them ever work
// on one recording at once), and its semantic segments to the embedding
// service once its transcript is saved:
// - the live chunks as the recorder saves them (a microphone chunk after its
//   echo check against the system audio recorded with it);
// - the launch catch-up of chunks that never got a transcript;
// - the re-index of every audio chunk.
//
// Threads: the GUI thread; the echo check runs on a worker.
class TranscriptJobScheduler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReindexing READ isReindexing NOTIFY isReindexingChanged)
    Q_PROPERTY(double reindexingProgress READ reindexingProgress NOTIFY reindexingProgressChanged)
    Q_PROPERTY(QString reindexFailure READ reindexFailure NOTIFY isReindexingChanged)
    Q_PROPERTY(
        bool isCatchingUpTranscripts READ isCatchingUpTranscripts NOTIFY isCatchingUpTranscriptsChanged)
    Q_PROPERTY(int transcriptCatchupProcessed READ transcriptCatchupProcessed NOTIFY
                   transcriptCatchupProcessedChanged)
    Q_PROPERTY(int transcriptCatchupTotal READ transcriptCatchupTotal NOTIFY transcriptCatchupTotalChanged)

public:
    TranscriptJobScheduler(DatabaseManager &database, EmbeddingService &embeddings,
                           AudioTranscriptionService &transcription, QString recordingsFolder,
                           EchoChecker echoChecker, QObject *parent = nullptr);
    ~TranscriptJobScheduler() override;

    bool isReindexing() const { return m_isReindexing; }
    double reindexingProgress() const { return m_reindexingProgress; }
    // Why the last re-index did not run through; empty after a run that did
    // and while one runs.
    QString reindexFailure() const { return m_reindexFailure; }
    bool isCatchingUpTranscripts() const { return m_isCatchingUpTranscripts; }
    int transcriptCatchupProcessed() const { return m_transcriptCatchupProcessed; }
    int transcriptCatchupTotal() const { return m_transcriptCatchupTotal; }

    // The settings each job reads when it starts (a running job keeps its own).
    void setSettings(const RecordingSettings &settings) { m_settings = settings; }

    // --- Live chunks ---------------------------------------------------------
    // A saved microphone chunk: echo check against `system` (when there is
    // one), then its turn in the queue. Cancelled by cancelLiveProcessing.
    void transcribeMicChunk(SavedAudioChunk mic, std::optional<SavedAudioChunk> system);
    // A saved system-audio chunk, when system audio is transcribed.
    void transcribeSystemChunk(SavedAudioChunk system);
    // Cancels the microphone chunk's processing under way and waits for it
    // to end (before the history is cleared).
    QCoro::Task<> cancelLiveProcessing();

    // --- Stored audio ------------------------------------------------------
    // The launch catch-up: transcribes, newest first, the audio chunks that
    // have no transcript and no recorded attempt. It does nothing while no
    // recogniser is ready, and records the attempt only for a saved
    // transcript, a missing file or a file that can never be decoded.
    QCoro::Task<> catchUpMissingTranscripts();
    // Transcribes every audio chunk again (system audio first), replacing
    // each recording's transcript in one transaction. Keeps the old rows
    // where no recogniser is ready, the file is gone or the transcription
    // fails. Returns at once while a run is going on.
    QCoro::Task<> reindexAllAudio();

signals:
    void isReindexingChanged();
    void reindexingProgressChanged();
    void isCatchingUpTranscriptsChanged();
    void transcriptCatchupProcessedChanged();
    void transcriptCatchupTotalChanged();
    // The re-index could not read the recordings from the store.
    void storeFailed(std::exception_ptr error);

private:
    struct ProcessingTask
    {
        CancelToken cancel;
        QFuture<void> finished;
    };

    QString chunkFilePath(const RecordingSegment &row) const;
    ChunkTranscriptionRequest jobRequest(const RecordingSegment &row, const QString &path) const;
    static ChunkTranscriptionRequest liveRequest(const SavedAudioChunk &chunk, bool isSystem,
                                                 const RecordingSettings &settings);
    QCoro::Task<std::optional<QSet<int>>> echoCheckForJob(RecordingSegment mic, RecordingSegment system,
                                                          QString failurePrefix, bool logForcedAll);
    QCoro::Task<> processMicChunk(CancelToken cancel, std::shared_ptr<QPromise<void>> done,
                                  SavedAudioChunk mic, std::optional<SavedAudioChunk> system,
                                  RecordingSettings settings);
    QCoro::Task<> transcribeAndEmbed(ChunkTranscriptionRequest request, CancelToken cancel);
    QCoro::Task<TranscriptionOutcome> transcribeStoredChunk(ChunkTranscriptionRequest request);
    QCoro::Task<> transcribeStoredChunkAndMark(ChunkTranscriptionRequest request, QString rowID);
    void setCatchupState(bool running, int processed, int total);
    void setReindexState(bool running, double progress, const QString &failure = {});
    void setReindexProgress(double progress);

    DatabaseManager &m_database;
    EmbeddingService &m_embeddings;
    AudioTranscriptionService &m_transcription;
    const QString m_recordingsFolder;
    const EchoChecker m_echoChecker;
    RecordingSettings m_settings;
    // The latest microphone chunk's processing (clearing the history cancels it).
    std::optional<ProcessingTask> m_processingTask;

    bool m_isReindexing = false;
    double m_reindexingProgress = 0;
    QString m_reindexFailure;
    bool m_isCatchingUpTranscripts = false;
    int m_transcriptCatchupProcessed = 0;
    int m_transcriptCatchupTotal = 0;
};

} // namespace quelton
