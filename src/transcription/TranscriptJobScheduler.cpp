// The transcription jobs: live chunks as they are saved, the launch catch-up
// of chunks that never got a transcript, and the re-index of every audio
// chunk. All hand each recording to the transcription service's serial job
// queue, so they never work on a recording that another job is working on.
#include "TranscriptJobScheduler.h"

#include "core/Clock.h"
#include "core/ClockSleep.h"
#include "index/EmbeddingService.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "transcription/AudioTranscriptionService.h"
#include "transcription/ErrorText.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace quelton {

namespace {

const QString kSystemAudio = QStringLiteral("system_audio");
constexpr double kPairingSeconds = 2.0;
constexpr double kDroppedWindowSeconds = 1.0;
constexpr int kJobMinSpeakers = 2;
constexpr std::chrono::milliseconds kCatchupPause{500};

double secondsBetween(const QDateTime &a, const QDateTime &b)
{
    return std::abs(double(a.msecsTo(b)) / 1000.0);
}

// Whether a system-audio row was recorded together with a microphone row.
// Both writers of a rotation start and finish together, but a row starts
// where its sound starts, which for an idle sound source can be up to two
// seconds after the writer started; so rows whose starts or whose ends lie
// less than two seconds apart belong together.
bool recordedTogether(const RecordingSegment &mic, const RecordingSegment &system)
{
    return secondsBetween(mic.startTime, system.startTime) < kPairingSeconds ||
           (mic.endTime.isValid() && system.endTime.isValid() &&
            secondsBetween(mic.endTime, system.endTime) < kPairingSeconds);
}

// The first system-audio row of `rows` (in their order) recorded together
// with `mic`.
std::optional<RecordingSegment> findPartner(const QList<RecordingSegment> &rows, const RecordingSegment &mic)
{
    for (const RecordingSegment &row : rows) {
        if (row.displayID == kSystemAudio && recordedTogether(mic, row))
            return row;
    }
    return std::nullopt;
}

QList<RecordingSegment> audioRowsOf(const QList<RecordingSegment> &rows)
{
    QList<RecordingSegment> audio;
    for (const RecordingSegment &row : rows) {
        if (row.mediaType == QStringLiteral("audio"))
            audio.append(row);
    }
    return audio;
}

} // namespace

TranscriptJobScheduler::TranscriptJobScheduler(DatabaseManager &database, EmbeddingService &embeddings,
                                               AudioTranscriptionService &transcription,
                                               QString recordingsFolder, EchoChecker echoChecker,
                                               QObject *parent)
    : QObject(parent), m_database(database), m_embeddings(embeddings), m_transcription(transcription),
      m_recordingsFolder(std::move(recordingsFolder)), m_echoChecker(std::move(echoChecker))
{}

TranscriptJobScheduler::~TranscriptJobScheduler() = default;

QString TranscriptJobScheduler::chunkFilePath(const RecordingSegment &row) const
{
    return QDir(m_recordingsFolder).filePath(row.filePath);
}

QCoro::Task<std::optional<QSet<int>>> TranscriptJobScheduler::echoCheckForJob(RecordingSegment mic,
                                                                              RecordingSegment system,
                                                                              QString failurePrefix,
                                                                              bool logForcedAll)
{
    const RecordingSettings settings = m_settings;
    const QString micPath = chunkFilePath(mic);
    const QString sysPath = chunkFilePath(system);
    const float threshold = static_cast<float>(settings.dedupeThreshold);
    const float force = static_cast<float>(settings.forceDedupeThreshold);
    QFuture<EchoCheckResult> comparing =
        QtConcurrent::run([check = m_echoChecker, micPath, sysPath, threshold, force] {
            QThread::currentThread()->setPriority(QThread::LowPriority);
            return check(micPath, sysPath, threshold, force);
        });
    try {
        const EchoCheckResult check = co_await comparing;
        if (check.forcedAll && logForcedAll)
            debugLog(QString::asprintf("Re-indexing dedupe: force-drop-all ratio=%.2f", check.ratio));
        co_return check.dropWindows;
    } catch (...) {
        debugLog(failurePrefix + ErrorText::describe(std::current_exception()));
        co_return std::nullopt;
    }
}

ChunkTranscriptionRequest TranscriptJobScheduler::jobRequest(const RecordingSegment &row,
                                                             const QString &path) const
{
    const RecordingSettings &settings = m_settings;
    const bool isSystem = row.displayID == kSystemAudio;
    ChunkTranscriptionRequest request;
    request.audioURL = path;
    request.recordingID = row.id;
    request.sourceLabel = isSystem ? QStringLiteral("System") : QStringLiteral("Mic");
    request.waitForReference = false;
    request.droppedWindowSeconds = kDroppedWindowSeconds;
    request.diarize = isSystem && settings.diarizeSystemAudio;
    request.minSpeakers = kJobMinSpeakers;
    request.maxSpeakers = settings.diarizationMaxSpeakers;
    request.diarizationThreshold = settings.diarizationThreshold;
    request.diarizationOffset = settings.diarizationLatency;
    return request;
}

// --- Live chunks ------------------------------------------------------------

ChunkTranscriptionRequest TranscriptJobScheduler::liveRequest(const SavedAudioChunk &chunk, bool isSystem,
                                                              const RecordingSettings &settings)
{
    ChunkTranscriptionRequest request;
    request.audioURL = chunk.path;
    request.recordingID = chunk.segment.id;
    request.sourceLabel = isSystem ? QStringLiteral("System") : QStringLiteral("Mic");
    request.waitForReference = true;
    request.diarize = isSystem && settings.diarizeSystemAudio;
    request.minSpeakers = settings.diarizationMinSpeakers;
    request.maxSpeakers = settings.diarizationMaxSpeakers;
    request.diarizationThreshold = settings.diarizationThreshold;
    request.diarizationOffset = settings.diarizationLatency;
    return request;
}

void TranscriptJobScheduler::transcribeMicChunk(SavedAudioChunk mic, std::optional<SavedAudioChunk> system)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    ProcessingTask task{CancelToken(), done->future()};
    m_processingTask = task;
    processMicChunk(task.cancel, done, std::move(mic), std::move(system), m_settings);
}

void TranscriptJobScheduler::transcribeSystemChunk(SavedAudioChunk system)
{
    if (!m_settings.transcribeSystemAudio)
        return;
    transcribeAndEmbed(liveRequest(system, true, m_settings), CancelToken());
}

QCoro::Task<> TranscriptJobScheduler::cancelLiveProcessing()
{
    if (!m_processingTask)
        co_return;
    QPointer<TranscriptJobScheduler> self = this;
    debugLog(QStringLiteral("[clear-history] Cancelling background processing task..."));
    ProcessingTask task = *m_processingTask;
    task.cancel.cancel();
    co_await task.finished;
    if (self)
        m_processingTask.reset();
}

QCoro::Task<> TranscriptJobScheduler::processMicChunk(CancelToken cancel,
                                                      std::shared_ptr<QPromise<void>> done,
                                                      SavedAudioChunk mic,
                                                      std::optional<SavedAudioChunk> system,
                                                      RecordingSettings settings)
{
    auto finish = qScopeGuard([done] { done->finish(); });
    QPointer<TranscriptJobScheduler> self = this;
    if (!self || cancel.isCancelled())
        co_return;

    std::optional<QSet<int>> dropped;
    if (!system) {
        debugLog(QStringLiteral("[dedupe-audio] skip: no system chunk"));
    } else {
        debugLog(QStringLiteral("[dedupe-audio] start mic=") + QFileInfo(mic.path).fileName() +
                 QStringLiteral(" sys=") + QFileInfo(system->path).fileName());
        const float threshold = static_cast<float>(settings.dedupeThreshold);
        const float force = static_cast<float>(settings.forceDedupeThreshold);
        try {
            // Named before it is awaited: GCC 12 destroys a lambda temporary
            // inside a suspending co_await expression twice.
            QFuture<EchoCheckResult> comparing = QtConcurrent::run(
                [check = m_echoChecker, micPath = mic.path, sysPath = system->path, threshold, force] {
                    QThread::currentThread()->setPriority(QThread::LowPriority);
                    return check(micPath, sysPath, threshold, force);
                });
            const EchoCheckResult check = co_await comparing;
            if (check.forcedAll)
                debugLog(QString::asprintf("[dedupe-audio] force-drop-all ratio=%.2f", check.ratio));
            debugLog(QStringLiteral("[dedupe-audio] done windows=%1").arg(check.dropWindows.size()));
            dropped = check.dropWindows;
        } catch (...) {
            debugLog(QStringLiteral("[dedupe-audio] failed: ") +
                     ErrorText::describe(std::current_exception()));
        }
    }
    if (!self || cancel.isCancelled())
        co_return;

    ChunkTranscriptionRequest request = liveRequest(mic, false, settings);
    if (system)
        request.referenceRecordingID = system->segment.id;
    request.droppedWindows = dropped;
    request.droppedWindowSeconds = kDroppedWindowSeconds;
    QCoro::Task<> transcribing = transcribeAndEmbed(std::move(request), cancel);
    co_await std::move(transcribing);
}

// One live chunk's turn in the transcription queue: its rows, then its
// semantic segments.
QCoro::Task<> TranscriptJobScheduler::transcribeAndEmbed(ChunkTranscriptionRequest request,
                                                         CancelToken cancel)
{
    QPointer<TranscriptJobScheduler> self = this;
    const QString recordingID = request.recordingID;
    // Named before it is awaited: GCC 12 destroys temporaries of a
    // suspending co_await expression twice.
    std::function<QCoro::Task<>()> job = [self, request = std::move(request),
                                          cancel]() mutable -> QCoro::Task<> {
        if (!self || cancel.isCancelled())
            co_return;
        const QString id = request.recordingID;
        QCoro::Task<TranscriptionOutcome> transcribing =
            self->m_transcription.transcribeChunk(std::move(request));
        co_await std::move(transcribing);
        if (!self || cancel.isCancelled())
            co_return;
        co_await self->m_embeddings.processRecording(id);
    };
    QCoro::Task<> queued = m_transcription.jobQueue().run(recordingID, std::move(job));
    co_await std::move(queued);
}

// --- Catch-up ---------------------------------------------------------------

QCoro::Task<> TranscriptJobScheduler::catchUpMissingTranscripts()
{
    QPointer<TranscriptJobScheduler> self = this;
    QSet<QString> untranscribed;
    QList<RecordingSegment> all;
    try {
        untranscribed = co_await m_database.fetchUntranscribedAudioRecordingIDs();
        if (untranscribed.isEmpty() || !self)
            co_return;
        all = co_await m_database.fetchAllRecordingsNewestFirst();
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("❌ Transcript catchup failed: ") +
                     ErrorText::describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    const QList<RecordingSegment> audio = audioRowsOf(all);
    QList<RecordingSegment> work;
    for (const RecordingSegment &row : audio) {
        if (untranscribed.contains(row.id))
            work.append(row);
    }
    if (work.isEmpty())
        co_return;
    // Without a recogniser nothing could be transcribed, and marking the
    // chunks would hide them from every later launch.
    if (!m_transcription.isReady()) {
        debugLog(
            QStringLiteral("Transcript catchup: no speech recognizer is ready; %1 recording(s) left for a "
                           "later launch")
                .arg(work.size()));
        co_return;
    }

    const int n = int(work.size());
    debugLog(QStringLiteral("🔄 Transcript catchup: %1 recording(s) missing transcripts, retrying...").arg(n));
    setCatchupState(true, 0, n);
    int processed = 0;
    for (const RecordingSegment &row : work) {
        if (!self)
            co_return;
        const QString path = chunkFilePath(row);
        if (!QFileInfo::exists(path)) {
            debugLog(QStringLiteral("⚠️ Transcript catchup: file not found, skipping ") + row.filePath);
            try {
                co_await m_database.markTranscribeAttempted(row.id);
            } catch (...) {
            }
            continue;
        }
        const bool isSystem = row.displayID == kSystemAudio;
        if (isSystem && !m_settings.transcribeSystemAudio) {
            // Left unmarked: turning the setting on later brings it back.
            debugLog(QStringLiteral("Transcript catchup: system audio transcription is off, skipping ") +
                     row.filePath);
        } else {
            ChunkTranscriptionRequest request = jobRequest(row, path);
            if (!isSystem) {
                if (const std::optional<RecordingSegment> partner = findPartner(audio, row)) {
                    request.referenceRecordingID = partner->id;
                    if (QFileInfo::exists(chunkFilePath(*partner))) {
                        QCoro::Task<std::optional<QSet<int>>> checking = echoCheckForJob(
                            row, *partner,
                            QStringLiteral("Transcript catchup dedupe: AudioWindowMatcher failed: "), false);
                        request.droppedWindows = co_await std::move(checking);
                    }
                    if (!self)
                        co_return;
                }
            }
            QCoro::Task<> transcribing = transcribeStoredChunkAndMark(std::move(request), row.id);
            co_await std::move(transcribing);
        }
        if (!self)
            co_return;
        ++processed;
        m_transcriptCatchupProcessed = processed;
        emit transcriptCatchupProcessedChanged();
        co_await clockSleep(kCatchupPause);
    }
    if (!self)
        co_return;
    debugLog(QStringLiteral("✅ Transcript catchup complete"));
    m_isCatchingUpTranscripts = false;
    emit isCatchingUpTranscriptsChanged();
}

// The chunk's turn in the transcription queue: its rows, and when they were
// saved, its semantic segments (which replace the old audio segments of the
// recording in the store and in the search cache).
QCoro::Task<TranscriptionOutcome>
TranscriptJobScheduler::transcribeStoredChunk(ChunkTranscriptionRequest request)
{
    QPointer<TranscriptJobScheduler> self = this;
    auto outcome = std::make_shared<TranscriptionOutcome>(TranscriptionOutcome::Failed);
    const QString id = request.recordingID;
    // The job is a named function and its task is named before it is
    // awaited: GCC 12 destroys temporaries of a suspending co_await twice.
    std::function<QCoro::Task<>()> job = [self, request = std::move(request),
                                          outcome]() mutable -> QCoro::Task<> {
        if (!self)
            co_return;
        const QString recordingID = request.recordingID;
        QCoro::Task<TranscriptionOutcome> transcribing =
            self->m_transcription.transcribeChunk(std::move(request));
        *outcome = co_await std::move(transcribing);
        if (!self || *outcome != TranscriptionOutcome::Saved)
            co_return;
        // Embedding replaces the recording's audio segments, in the store and
        // in the search cache.
        co_await self->m_embeddings.processRecording(recordingID);
    };
    QCoro::Task<> queued = m_transcription.jobQueue().run(id, std::move(job));
    co_await std::move(queued);
    co_return *outcome;
}

// Marks the chunk's row only when it needs no new try: saved, or a file that
// can never be read. A failure (or a recogniser that went away) leaves it for
// the next launch.
QCoro::Task<> TranscriptJobScheduler::transcribeStoredChunkAndMark(ChunkTranscriptionRequest request,
                                                                   QString rowID)
{
    QPointer<TranscriptJobScheduler> self = this;
    QCoro::Task<TranscriptionOutcome> transcribing = transcribeStoredChunk(std::move(request));
    const TranscriptionOutcome outcome = co_await std::move(transcribing);
    if (!self || (outcome != TranscriptionOutcome::Saved && outcome != TranscriptionOutcome::Undecodable))
        co_return;
    try {
        co_await m_database.markTranscribeAttempted(rowID);
    } catch (...) {
    }
}

// --- Re-index -----------------------------------------------------------------

void TranscriptJobScheduler::setCatchupState(bool running, int processed, int total)
{
    m_isCatchingUpTranscripts = running;
    emit isCatchingUpTranscriptsChanged();
    m_transcriptCatchupProcessed = processed;
    emit transcriptCatchupProcessedChanged();
    m_transcriptCatchupTotal = total;
    emit transcriptCatchupTotalChanged();
}

void TranscriptJobScheduler::setReindexState(bool running, double progress, const QString &failure)
{
    m_reindexFailure = failure;
    m_isReindexing = running;
    emit isReindexingChanged();
    m_reindexingProgress = progress;
    emit reindexingProgressChanged();
}

void TranscriptJobScheduler::setReindexProgress(double progress)
{
    m_reindexingProgress = progress;
    emit reindexingProgressChanged();
}

QCoro::Task<> TranscriptJobScheduler::reindexAllAudio()
{
    if (m_isReindexing)
        co_return;
    setReindexState(true, 0.0);
    QPointer<TranscriptJobScheduler> self = this;
    debugLog(QStringLiteral("🔄 Starting Audio Re-indexing..."));

    // Every transcript is replaced recording by recording, so a run without
    // a recogniser (or one that stops half way) loses nothing.
    if (!m_transcription.isReady()) {
        debugLog(QStringLiteral("❌ Re-indexing failed: no speech recognizer is ready; transcripts kept"));
        setReindexState(false, 1.0,
                        QStringLiteral("No speech recognizer is ready; the transcripts were kept."));
        co_return;
    }
    QList<RecordingSegment> rows;
    try {
        rows = audioRowsOf(co_await m_database.fetchAllRecordingsNewestFirst());
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr error = std::current_exception();
        debugLog(QStringLiteral("❌ Re-indexing failed: ") + ErrorText::describe(error));
        emit storeFailed(error);
        setReindexState(false, 1.0, ErrorText::describe(error));
        co_return;
    }
    if (!self)
        co_return;
    // System audio first (its transcripts are the microphone's reference),
    // each group oldest first.
    std::stable_sort(rows.begin(), rows.end(), [](const RecordingSegment &a, const RecordingSegment &b) {
        const bool aSystem = a.displayID == kSystemAudio;
        const bool bSystem = b.displayID == kSystemAudio;
        if (aSystem != bSystem)
            return aSystem;
        return a.startTime < b.startTime;
    });
    const int n = int(rows.size());
    debugLog(QStringLiteral("Found %1 audio recordings to re-index (sorted System first)").arg(n));

    for (int k = 0; k < n; ++k) {
        const RecordingSegment &row = rows[k];
        setReindexProgress(double(k) / double(n));
        const QString path = chunkFilePath(row);
        if (!QFileInfo::exists(path)) {
            debugLog(QStringLiteral(
                         "⚠️ File not found, transcript/embedding kept, nothing to re-transcribe: ") +
                     row.filePath);
            continue;
        }
        const bool isSystem = row.displayID == kSystemAudio;
        if (isSystem && !m_settings.transcribeSystemAudio) {
            debugLog(QStringLiteral("Re-indexing: system audio transcription is off, keeping ") +
                     row.filePath);
            continue;
        }
        ChunkTranscriptionRequest request = jobRequest(row, path);
        request.replaceExisting = true;
        if (!isSystem) {
            if (const std::optional<RecordingSegment> partner = findPartner(rows, row)) {
                request.referenceRecordingID = partner->id;
                if (QFileInfo::exists(chunkFilePath(*partner))) {
                    debugLog(QStringLiteral("Re-indexing dedupe: matched mic ") + row.id +
                             QStringLiteral(" with sys ") + partner->id);
                    QCoro::Task<std::optional<QSet<int>>> checking = echoCheckForJob(
                        row, *partner, QStringLiteral("Re-indexing dedupe: AudioWindowMatcher failed: "),
                        true);
                    request.droppedWindows = co_await std::move(checking);
                    if (!self)
                        co_return;
                }
            }
        }
        debugLog(QStringLiteral("Re-indexing [%1/%2]: %3 (%4)")
                     .arg(k + 1)
                     .arg(n)
                     .arg(row.filePath, *request.sourceLabel));
        QCoro::Task<> transcribing = transcribeStoredChunkAndMark(std::move(request), row.id);
        co_await std::move(transcribing);
        if (!self)
            co_return;
    }
    debugLog(QStringLiteral("✅ Re-indexing complete"));
    setReindexState(false, 1.0);
}

} // namespace quelton
