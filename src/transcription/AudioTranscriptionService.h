#pragma once

#include "core/CancelToken.h"
#include "store/RecordingSettings.h"
#include "store/Transcript.h"
#include "transcription/SpeechRecognizer.h"
#include "transcription/TranscriptionJobQueue.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quelton {

class DatabaseManager;
class SpeakerDiarizationService;

// What one audio chunk's transcription needs.
struct ChunkTranscriptionRequest
{
    QString audioURL;                            // the chunk file (absolute path)
    QString recordingID;                         // its `recordings` row
    std::optional<QString> sourceLabel;          // "Mic" or "System"
    std::optional<QString> referenceRecordingID; // the system-audio row of the same period
    bool waitForReference = true;
    std::optional<double> textDedupeWindowSeconds; // absent: 5.0
    std::optional<QSet<int>> droppedWindows;       // from the echo check
    std::optional<double> droppedWindowSeconds;    // absent: 5.0; at least 0.1
    bool diarize = false;                          // honoured for "System" only
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    std::optional<double> diarizationThreshold;
    std::optional<double> diarizationOffset; // seconds taken off every speaker turn
    // Re-transcription: the recording's old rows and audio segments are
    // replaced in the same transaction that saves the new rows.
    bool replaceExisting = false;
};

// How one chunk's transcription ended.
enum class TranscriptionOutcome
{
    NotReady = 0, // no recogniser (yet): nothing was tried
    Saved,        // rows saved (possibly none) and announced
    Undecodable,  // the file can never be read (damaged, no audio, a killed writer's leftovers)
    Failed,       // recognition or the save failed; a later try may succeed
};

// Turns finished audio chunks into transcript rows: speaker separation for
// system audio, speech recognition, one row per word with its speaker label,
// removal of microphone words that repeat the system audio, one transaction
// per chunk and "Quelt.TranscriptionUpdated".
//
// The recogniser is chosen once, at `prepare`: the recogniser loader (by
// default the Parakeet model when its folder is complete, else PocketSphinx
// English) runs on a worker and the log says which one answered. Transcript
// text goes to the database and, when diagnostics logging is on, to the
// diagnostic log; the standard output only gets ids and counts.
//
// Threads: the GUI thread. Recognition, diarization and conversion run on
// worker threads; the save runs on the database's own thread.
class AudioTranscriptionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(QString recognizerName READ recognizerName NOTIFY isReadyChanged)
public:
    // Runs on a worker thread: the recogniser to use, or throws
    // std::runtime_error when none can be loaded.
    using RecognizerLoader = std::function<std::unique_ptr<SpeechRecognizer>()>;

    // Does no work: models are loaded by `prepare`.
    AudioTranscriptionService(DatabaseManager *databaseManager, RecordingSettings settings,
                              QObject *parent = nullptr);
    ~AudioTranscriptionService() override;

    const RecordingSettings &settings() const { return m_settings; }
    void setSettings(const RecordingSettings &settings) { m_settings = settings; }

    bool isTranscribing() const { return m_isTranscribing; }
    double progress() const { return m_progress; }
    // A recogniser is loaded: chunks can be transcribed.
    bool isReady() const { return m_recognizer != nullptr; }
    QString recognizerName() const { return m_recognizer ? m_recognizer->name() : QString(); }

    // Replaces the recogniser loader (before `prepare`).
    void setRecognizerLoader(RecognizerLoader loader) { m_recognizerLoader = std::move(loader); }
    // The default loader.
    static std::unique_ptr<SpeechRecognizer> loadBestRecognizer();

    SpeakerDiarizationService *diarizationService() const { return m_diarization.get(); }
    // The serial queue every transcription job goes through.
    TranscriptionJobQueue &jobQueue() { return m_jobQueue; }

    // Loads the recogniser and pre-warms the diarization models, once per
    // process; never throws. Does not wait for any download.
    QCoro::Task<> prepare();
    QCoro::Task<> initializeSpeechModels();

    // Transcribes one chunk and saves its rows; never throws.
    QCoro::Task<TranscriptionOutcome> transcribeChunk(ChunkTranscriptionRequest request);

    // The reference recording's rows; with `wait`, retries every 0.5 s (up
    // to 90 times) while the reference's own job is still queued or running.
    QCoro::Task<QList<Transcript>> loadReferenceTranscripts(QString recordingID, bool wait);
    // The rows outside the buckets that repeat the reference.
    QCoro::Task<QList<Transcript>> dedupeAgainstReference(QList<Transcript> rows,
                                                          QString referenceRecordingID, bool wait,
                                                          std::optional<double> bucketSeconds);

    // Texts of the log lines.
    static QString toolkitName() { return QStringLiteral("Quelt Speech"); }
    QString recognizerLabel() const;
    static QString diarizerLabel() { return toolkitName() + QStringLiteral(" (Pyannote)"); }

signals:
    void isTranscribingChanged();
    void progressChanged();
    void isReadyChanged();

private:
    void setWorking(bool transcribing, double progress);
    QCoro::Task<std::optional<QList<struct DiarizationSegment>>>
    runDiarization(const ChunkTranscriptionRequest &request);
    void report(const ChunkTranscriptionRequest &request, const QList<Transcript> &rows);

    DatabaseManager *m_databaseManager;
    RecordingSettings m_settings;
    RecognizerLoader m_recognizerLoader;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    bool m_prepared = false;
    bool m_isTranscribing = false;
    double m_progress = 0;
    std::unique_ptr<SpeakerDiarizationService> m_diarization;
    TranscriptionJobQueue m_jobQueue;
    CancelToken m_cancel; // set on destruction: running recognition stops early
};

} // namespace quelton
