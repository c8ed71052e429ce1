// The transcription subsystem's jobs over stored audio, run as operations of
// the recording manager so the settings window can follow their progress:
// the launch catch-up of chunks that never got a transcript, and the re-index
// of every audio chunk. Both hand each recording to the transcription
// service's serial job queue, so they never work on a recording that a live
// chunk (or the other job) is working on.
#include "RecordingManager.h"

#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "recording/AudioWindowMatcher.h"
#include "recording/ClockSleep.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "transcription/AudioTranscriptionService.h"

#include <QDir>
#include <QFileInfo>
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

QString RecordingManager::chunkFilePath(const RecordingSegment &row) const
{
    return QDir(m_recordingsFolder).filePath(row.filePath);
}

QCoro::Task<std::optional<QSet<int>>> RecordingManager::echoCheckForJob(RecordingSegment mic,
                                                                        RecordingSegment system,
                                                                        QString failurePrefix,
                                                                        bool logForcedAll)
{
    const RecordingSettings settings = m_settings;
    const QString micPath = chunkFilePath(mic);
    const QString sysPath = chunkFilePath(system);
    const float threshold = static_cast<float>(settings.dedupeThreshold);
    const float force = static_cast<float>(settings.forceDedupeThreshold);
    QFuture<EchoCheck> comparing = QtConcurrent::run([micPath, sysPath, threshold, force] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        return runEchoCheck(micPath, sysPath, threshold, force);
    });
    try {
        const EchoCheck check = co_await comparing;
        if (check.decision.forcedAll && logForcedAll)
            debugLog(
                QString::asprintf("Re-indexing dedupe: force-drop-all ratio=%.2f", check.decision.ratio));
        co_return check.decision.dropWindows;
    } catch (...) {
        debugLog(failurePrefix + describeError(std::current_exception()));
        co_return std::nullopt;
    }
}

ChunkTranscriptionRequest RecordingManager::jobRequest(const RecordingSegment &row, const QString &path) const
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

// --- Catch-up ---------------------------------------------------------------

QCoro::Task<> RecordingManager::catchUpMissingTranscripts()
{
    QPointer<RecordingManager> self = this;
    QSet<QString> untranscribed;
    QList<RecordingSegment> all;
    try {
        untranscribed = co_await m_databaseManager->fetchUntranscribedAudioRecordingIDs();
        if (untranscribed.isEmpty() || !self)
            co_return;
        all = co_await m_databaseManager->fetchAllRecordingsNewestFirst();
    } catch (...) {
        if (self)
            debugLog(QStringLiteral("❌ Transcript catchup failed: ") +
                     describeError(std::current_exception()));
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
    if (!m_transcriptionService || !m_transcriptionService->isReady()) {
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
                co_await m_databaseManager->markTranscribeAttempted(row.id);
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
QCoro::Task<TranscriptionOutcome> RecordingManager::transcribeStoredChunk(ChunkTranscriptionRequest request)
{
    QPointer<RecordingManager> self = this;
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
            self->m_transcriptionService->transcribeChunk(std::move(request));
        *outcome = co_await std::move(transcribing);
        if (!self || *outcome != TranscriptionOutcome::Saved)
            co_return;
        // Embedding replaces the recording's audio segments, in the store and
        // in the search cache.
        co_await self->m_embeddingService->processRecording(recordingID);
    };
    QCoro::Task<> queued = m_transcriptionService->jobQueue().run(id, std::move(job));
    co_await std::move(queued);
    co_return *outcome;
}

// Marks the chunk's row only when it needs no new try: saved, or a file that
// can never be read. A failure (or a recogniser that went away) leaves it for
// the next launch.
QCoro::Task<> RecordingManager::transcribeStoredChunkAndMark(ChunkTranscriptionRequest request, QString rowID)
{
    QPointer<RecordingManager> self = this;
    QCoro::Task<TranscriptionOutcome> transcribing = transcribeStoredChunk(std::move(request));
    const TranscriptionOutcome outcome = co_await std::move(transcribing);
    if (!self || (outcome != TranscriptionOutcome::Saved && outcome != TranscriptionOutcome::Undecodable))
        co_return;
    try {
        co_await m_databaseManager->markTranscribeAttempted(rowID);
    } catch (...) {
    }
}

// --- Re-index -----------------------------------------------------------------

void RecordingManager::setReindexState(bool running, double progress, const QString &failure)
{
    m_reindexFailure = failure;
    m_isReindexing = running;
    emit isReindexingChanged();
    m_reindexingProgress = progress;
    emit reindexingProgressChanged();
}

void RecordingManager::setReindexProgress(double progress)
{
    m_reindexingProgress = progress;
    emit reindexingProgressChanged();
}

QCoro::Task<> RecordingManager::reindexAllAudio()
{
    if (m_isReindexing)
        co_return;
    setReindexState(true, 0.0);
    QPointer<RecordingManager> self = this;
    debugLog(QStringLiteral("🔄 Starting Audio Re-indexing..."));

    // Every transcript is replaced recording by recording, so a run without
    // a recogniser (or one that stops half way) loses nothing.
    if (!m_transcriptionService || !m_transcriptionService->isReady()) {
        debugLog(QStringLiteral("❌ Re-indexing failed: no speech recognizer is ready; transcripts kept"));
        setReindexState(false, 1.0,
                        QStringLiteral("No speech recognizer is ready; the transcripts were kept."));
        co_return;
    }
    QList<RecordingSegment> rows;
    try {
        rows = audioRowsOf(co_await m_databaseManager->fetchAllRecordingsNewestFirst());
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr error = std::current_exception();
        debugLog(QStringLiteral("❌ Re-indexing failed: ") + describeError(error));
        setError(asRecordingManagerError(error));
        setReindexState(false, 1.0, describeError(error));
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
