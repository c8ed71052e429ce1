#include "AudioTranscriptionService.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/ProcessHeap.h"
#include "platform/media/MediaError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "transcription/DiarizationSegment.h"
#include "transcription/ErrorText.h"
#include "transcription/ParakeetSpeechRecognizer.h"
#include "transcription/PocketSphinxRecognizer.h"
#include "transcription/SpeakerDiarizationService.h"
#include "transcription/TranscriptDedupe.h"
#include "transcription/TranscriptRows.h"
#include "transcription/TranscriptText.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace quelton {

namespace {

constexpr int kReferenceAttempts = 90;
constexpr std::chrono::milliseconds kReferenceRetryInterval{500};

// Whether the file itself is the problem and reading it again cannot help.
bool isPermanentlyUndecodable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(ErrorText::unwrap(error));
    } catch (const MediaError &e) {
        switch (e.kind()) {
        case MediaError::Kind::NotARegularFile:
        case MediaError::Kind::EmptyFile:
        case MediaError::Kind::UnsupportedFormat:
        case MediaError::Kind::InvalidData:
        case MediaError::Kind::NoAudioTrack:
        case MediaError::Kind::DecoderFailed:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// The shortest decimal that reads back as the same number, with at least one
// digit after the point ("0.6", "1.0").
QString shortestDecimal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')) && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

QString optionalCount(std::optional<int> value)
{
    return value ? QStringLiteral("Optional(%1)").arg(*value) : QStringLiteral("nil");
}

QCoro::Task<> waitOnClock(std::chrono::milliseconds duration)
{
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    timer->start(duration, false);
    co_await qCoro(timer.get(), &ClockTimer::timeout);
}

} // namespace

AudioTranscriptionService::AudioTranscriptionService(DatabaseManager *databaseManager,
                                                     RecordingSettings settings, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_settings(std::move(settings)),
      m_recognizerLoader(&AudioTranscriptionService::loadBestRecognizer),
      m_diarization(std::make_unique<SpeakerDiarizationService>())
{}

AudioTranscriptionService::~AudioTranscriptionService()
{
    m_cancel.cancel();
    printLine(QStringLiteral("⚰️ AudioTranscriptionService deinit"));
}

std::unique_ptr<SpeechRecognizer> AudioTranscriptionService::loadBestRecognizer()
{
    const QString parakeet = ParakeetSpeechRecognizer::defaultModelFolder();
    if (ParakeetSpeechRecognizer::hasModelFiles(parakeet)) {
        try {
            return std::make_unique<ParakeetSpeechRecognizer>(parakeet);
        } catch (const std::exception &error) {
            debugLog(QStringLiteral(
                         "🎙️ Parakeet model folder is incomplete or damaged (%1); using PocketSphinx")
                         .arg(QString::fromUtf8(error.what())));
        }
    } else {
        debugLog(QStringLiteral("🎙️ No Parakeet model folder at %1; using PocketSphinx").arg(parakeet));
    }
    return std::make_unique<PocketSphinxRecognizer>();
}

QString AudioTranscriptionService::recognizerLabel() const
{
    return toolkitName() + QStringLiteral(" (") +
           (m_recognizer ? m_recognizer->name() : QStringLiteral("none")) + QStringLiteral(")");
}

void AudioTranscriptionService::setWorking(bool transcribing, double progress)
{
    m_isTranscribing = transcribing;
    emit isTranscribingChanged();
    m_progress = progress;
    emit progressChanged();
}

QCoro::Task<> AudioTranscriptionService::prepare()
{
    co_await initializeSpeechModels();
}

QCoro::Task<> AudioTranscriptionService::initializeSpeechModels()
{
    // Once per process: a failed start-up is not retried.
    if (m_prepared)
        co_return;
    m_prepared = true;
    QPointer<AudioTranscriptionService> self = this;
    printLine(QStringLiteral("🎙️ Initializing ") + toolkitName() + QStringLiteral("..."));
    RecognizerLoader loader = m_recognizerLoader;
    QFuture<std::shared_ptr<SpeechRecognizer>> loading =
        QtConcurrent::run([loader]() -> std::shared_ptr<SpeechRecognizer> {
            return std::shared_ptr<SpeechRecognizer>(loader());
        });
    try {
        std::shared_ptr<SpeechRecognizer> recognizer = co_await loading;
        if (!self)
            co_return;
        if (!recognizer)
            throw std::runtime_error("no speech recognizer is available");
        m_recognizer = std::move(recognizer);
    } catch (...) {
        if (self)
            printLine(QStringLiteral("❌ Failed to initialize ") + toolkitName() + QStringLiteral(": ") +
                      ErrorText::describe(std::current_exception()));
        co_return;
    }
    const QString recognizer = m_recognizer->name() + QStringLiteral(" ") + m_recognizer->languages();
    debugLog(QStringLiteral("🎙️ Speech recognizer: ") + recognizer);
    emit isReadyChanged();

    printLine(QStringLiteral("🎙️ Pre-warming Diarization models..."));
    co_await m_diarization->prepareModels();
    if (!self)
        co_return;
    printLine(QStringLiteral("✅ ") + toolkitName() + QStringLiteral(" initialized (") + recognizer +
              QStringLiteral(" + Diarization)"));
}

QCoro::Task<std::optional<QList<DiarizationSegment>>>
AudioTranscriptionService::runDiarization(const ChunkTranscriptionRequest &request)
{
    QPointer<AudioTranscriptionService> self = this;
    debugLogThreadInfo(QStringLiteral("inside diarize .detached"));
    co_await m_diarization->prepareModels();
    if (!self)
        co_return std::nullopt;
    std::shared_ptr<SpeakerDiarizer> models = m_diarization->diarizerModels();
    if (!models) {
        debugLog(QStringLiteral("[diarize] Models still nil after preparation"));
        co_return std::nullopt;
    }
    DiarizerConfig config;
    config.minSpeakers = request.minSpeakers.value_or(2);
    config.maxSpeakers = request.maxSpeakers.value_or(5);
    config.clusteringThreshold = request.diarizationThreshold.value_or(0.6);
    debugLog(QStringLiteral("[diarize] Config: minSpeakers=%1, maxSpeakers=%2, threshold=%3")
                 .arg(config.minSpeakers)
                 .arg(config.maxSpeakers)
                 .arg(shortestDecimal(config.clusteringThreshold)));
    printLine(QStringLiteral("🔊 [diarize] Config: min=") + optionalCount(config.minSpeakers) +
              QStringLiteral(", max=") + optionalCount(config.maxSpeakers) + QStringLiteral(", threshold=") +
              shortestDecimal(config.clusteringThreshold));
    // Each task is named before it is awaited: GCC 12 destroys temporaries of
    // a suspending co_await expression twice.
    QCoro::Task<std::optional<QList<DiarizationSegment>>> diarizing =
        m_diarization->diarize(models, config, request.audioURL);
    co_return co_await std::move(diarizing);
}

QCoro::Task<TranscriptionOutcome>
AudioTranscriptionService::transcribeChunk(ChunkTranscriptionRequest request)
{
    std::shared_ptr<SpeechRecognizer> recognizer = m_recognizer;
    if (!recognizer) {
        printLine(QStringLiteral("⚠️ ") + toolkitName() + QStringLiteral(" not initialized"));
        co_return TranscriptionOutcome::NotReady;
    }
    QPointer<AudioTranscriptionService> self = this;
    setWorking(true, 0.0);
    const QString fileName = QFileInfo(request.audioURL).fileName();
    printLine(QStringLiteral("🎙️ Starting ") + toolkitName() + QStringLiteral(" transcription for: ") +
              fileName);

    const bool diarizing = request.diarize && request.sourceLabel == QStringLiteral("System");
    std::optional<QList<DiarizationSegment>> turns;
    if (diarizing) {
        const QString start =
            QStringLiteral("🎙️ [diarize] Start: ") + fileName + QStringLiteral("\n- Engine: ") +
            diarizerLabel() +
            QStringLiteral("\n- Speakers: %1 to %2")
                .arg(request.minSpeakers.value_or(1))
                .arg(request.maxSpeakers.value_or(5)) +
            QStringLiteral("\n- Speech Sensitivity: ") +
            shortestDecimal(request.diarizationThreshold.value_or(m_settings.diarizationThreshold));
        debugLog(start);
        printLine(start);
        debugLogThreadInfo(QStringLiteral("before diarize .detached"));
        turns = co_await runDiarization(request);
        if (!self)
            co_return TranscriptionOutcome::Failed;
        debugLogThreadInfo(QStringLiteral("after diarize .detached"));
        if (turns)
            debugLog(QStringLiteral("[diarize] done segments=%1").arg(turns->size()));
        else
            debugLog(QStringLiteral("[diarize] failed or empty"));
    }
    const NormalizedTurns normalized =
        TranscriptText::normalizeDiarizationSegments(turns, request.diarizationOffset.value_or(0.0));

    const auto fail = [&](const std::exception_ptr &error) {
        printLine(QStringLiteral("❌ ") + toolkitName() + QStringLiteral(" transcription failed: ") +
                  ErrorText::describe(error));
        setWorking(false, 1.0);
    };

    debugLogThreadInfo(QStringLiteral("before ASR .detached"));
    const QString audioURL = request.audioURL;
    const CancelToken cancel = m_cancel;
    QFuture<RecognitionResult> recognizing = QtConcurrent::run([recognizer, audioURL, cancel] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        // The decoded audio and the recogniser's per-chunk state are freed
        // when it returns.
        const auto release = qScopeGuard(&ProcessHeap::releaseFreePages);
        debugLogThreadInfo(QStringLiteral("inside ASR .detached"));
        return recognizer->transcribe(audioURL, cancel);
    });
    RecognitionResult result;
    try {
        result = co_await recognizing;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return TranscriptionOutcome::Failed;
        fail(error);
        co_return isPermanentlyUndecodable(error) ? TranscriptionOutcome::Undecodable
                                                  : TranscriptionOutcome::Failed;
    }
    if (!self)
        co_return TranscriptionOutcome::Failed;
    debugLogThreadInfo(QStringLiteral("after ASR .detached"));

    QList<Transcript> rows = TranscriptRows::buildTranscriptRows(
        result, request.recordingID, request.sourceLabel, normalized, Clock::current().now());
    if (request.referenceRecordingID) {
        QCoro::Task<QList<Transcript>> deduping = dedupeAgainstReference(
            rows, *request.referenceRecordingID, request.waitForReference, request.textDedupeWindowSeconds);
        rows = co_await std::move(deduping);
        if (!self)
            co_return TranscriptionOutcome::Failed;
    }
    // The echo check's windows hold sound the microphone took from the
    // loudspeakers: their words go whether or not a reference transcript
    // exists to compare with.
    rows = TranscriptRows::filterDroppedWindows(rows, request.droppedWindows, request.droppedWindowSeconds);

    try {
        if (request.replaceExisting)
            co_await m_databaseManager->replaceTranscripts(request.recordingID, rows);
        else
            co_await m_databaseManager->insertTranscripts(rows);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self)
            fail(error);
        co_return TranscriptionOutcome::Failed;
    }
    if (!self)
        co_return TranscriptionOutcome::Failed;
    report(request, rows);
    co_return TranscriptionOutcome::Saved;
}

void AudioTranscriptionService::report(const ChunkTranscriptionRequest &request,
                                       const QList<Transcript> &rows)
{
    const qsizetype n = rows.size();
    QStringList lines;
    QString currentSpeaker;
    QStringList currentWords;
    const auto closeLine = [&] {
        if (!currentWords.isEmpty())
            lines.append(QStringLiteral("  [") + currentSpeaker + QStringLiteral("]: ") +
                         currentWords.join(QLatin1Char(' ')));
        currentWords.clear();
    };
    for (const Transcript &row : rows) {
        const QString speaker = row.speakerLabel.value_or(QStringLiteral("Guest"));
        if (speaker != currentSpeaker || currentWords.isEmpty()) {
            closeLine();
            currentSpeaker = speaker;
        }
        currentWords.append(row.text);
    }
    closeLine();

    QString speakerEngine = QStringLiteral("Disabled");
    if (request.diarize)
        speakerEngine = request.sourceLabel == QStringLiteral("System")
                            ? diarizerLabel()
                            : diarizerLabel() + QStringLiteral(" (Skipped for Mic)");
    const QString suffix = n == 0 && request.droppedWindows && !request.droppedWindows->isEmpty()
                               ? QStringLiteral("(All dropped by dedupe)")
                               : QString();
    const QString head = QStringLiteral("✅ Transcription complete: ") + request.recordingID +
                         QStringLiteral(" (") + request.sourceLabel.value_or(QStringLiteral("Unknown")) +
                         QStringLiteral(")\n- Engine: ") + recognizerLabel() +
                         QStringLiteral("\n- Words: %1 ").arg(n) + suffix +
                         QStringLiteral("\n- Speaker Engine: ") + speakerEngine;
    // The breakdown holds the words: diagnostic log only, never the
    // standard output.
    debugLog(
        head + QStringLiteral("\n- Breakdown:\n") +
        (n == 0 ? QStringLiteral("  (No speech detected or deduplicated)") : lines.join(QLatin1Char('\n'))));
    printLine(head);
    if (n == 0)
        debugLog(QStringLiteral("ℹ️ Transcription produced no speech for ") + request.recordingID);
    EventBus::instance().post(events::TranscriptionUpdated,
                              {{QStringLiteral("recordingID"), request.recordingID}});
    printLine(QStringLiteral("✅ ") + toolkitName() + QStringLiteral(" transcription complete for ") +
              request.recordingID);
    setWorking(false, 1.0);
}

QCoro::Task<QList<Transcript>> AudioTranscriptionService::loadReferenceTranscripts(QString recordingID,
                                                                                   bool wait)
{
    QPointer<AudioTranscriptionService> self = this;
    debugLog(QStringLiteral("[dedupe] Loading reference transcripts (") + recordingID +
             QStringLiteral("), wait=") + (wait ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral("..."));
    DatabaseManager *db = m_databaseManager;
    const auto fetch = [db, recordingID]() -> QCoro::Task<std::optional<QList<Transcript>>> {
        try {
            co_return co_await db->fetchTranscripts(recordingID);
        } catch (...) {
            co_return std::nullopt;
        }
    };
    if (!wait) {
        std::optional<QList<Transcript>> rows = co_await fetch();
        if (rows) {
            debugLog(QStringLiteral("[dedupe] Found %1 reference transcripts (no wait)").arg(rows->size()));
            co_return *rows;
        }
        rows = co_await fetch();
        co_return rows.value_or(QList<Transcript>());
    }
    for (int attempt = 0; attempt < kReferenceAttempts; ++attempt) {
        std::optional<QList<Transcript>> rows = co_await fetch();
        if (!self)
            co_return {};
        if (rows && !rows->isEmpty()) {
            debugLog(QStringLiteral("[dedupe] Found %1 reference transcripts after %2s")
                         .arg(rows->size())
                         .arg(attempt / 2));
            co_return *rows;
        }
        // Nothing more can arrive once the reference's own job has ended
        // (jobs run in order, so it usually has by now).
        if (!m_jobQueue.isPending(recordingID))
            break;
        if (attempt < kReferenceAttempts - 1)
            co_await waitOnClock(kReferenceRetryInterval);
        if (!self)
            co_return {};
    }
    debugLog(QStringLiteral("[dedupe] Timed out waiting for ") + recordingID);
    std::optional<QList<Transcript>> last = co_await fetch();
    co_return last.value_or(QList<Transcript>());
}

QCoro::Task<QList<Transcript>>
AudioTranscriptionService::dedupeAgainstReference(QList<Transcript> rows, QString referenceRecordingID,
                                                  bool wait, std::optional<double> bucketSeconds)
{
    QCoro::Task<QList<Transcript>> loading = loadReferenceTranscripts(referenceRecordingID, wait);
    const QList<Transcript> reference = co_await std::move(loading);
    co_return TranscriptDedupe::dropDuplicates(rows, reference, bucketSeconds);
}

} // namespace quelton
