#include "timeline/TranscriptPanelController.h"

#include "core/Clock.h"
#include "store/DatabaseError.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "timeline/RecordingRepairs.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineState.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QRegularExpression>

#include <algorithm>

namespace quelton {

namespace {

constexpr int kPollPasses = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(1000);
constexpr double kEchoWindowSeconds = 6.0;
constexpr qint64 kPendingAfterEndMs = 2000;

QString errorText(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error)) {
        return database->description();
    }
    return QString::fromUtf8(error.what());
}

QDateTime offsetFrom(const QDateTime &base, double seconds)
{
    return base.addMSecs(qint64(std::llround(seconds * 1000)));
}

QDateTime endOf(const QDateTime &base, const Transcript &row)
{
    return row.endOffset > 0 ? offsetFrom(base, row.endOffset) : offsetFrom(base, row.startOffset + 0.5);
}

bool isPunctuationOrSpace(QChar c)
{
    return c.isPunct() || c.isSpace();
}

// Lower-cased, punctuation and white space trimmed from both ends.
QString normalise(const QString &text)
{
    QString lowered = text.toLower();
    qsizetype first = 0;
    qsizetype last = lowered.size();
    while (first < last && isPunctuationOrSpace(lowered[first])) {
        ++first;
    }
    while (last > first && isPunctuationOrSpace(lowered[last - 1])) {
        --last;
    }
    return lowered.mid(first, last - first);
}

QStringList wordsOf(const QString &text)
{
    QStringList words;
    static const QRegularExpression separator(QStringLiteral("[\\s\\p{P}]+"));
    for (const QString &word : text.split(separator, Qt::SkipEmptyParts)) {
        words.append(word);
    }
    return words;
}

QCoro::Task<> clockSleep(std::chrono::milliseconds duration)
{
    std::unique_ptr<ClockTimer> timer = Clock::current().createTimer();
    timer->start(duration, false);
    auto fired = qCoro(timer.get(), &ClockTimer::timeout);
    co_await fired;
}

} // namespace

TranscriptPanelController::TranscriptPanelController(TimelineState *state, const TimelineServices &services,
                                                     QObject *parent)
    : QObject(parent), m_state(state), m_database(services.database), m_echoThreshold(services.echoThreshold)
{}

TranscriptPanelController::~TranscriptPanelController()
{
    cancelPolling();
}

QString TranscriptPanelController::audioSourceLabel(const RecordingSegment *recording)
{
    if (!recording) {
        return QStringLiteral("Speaker");
    }
    const QString display = recording->displayID.toLower();
    if (display == QLatin1String("microphone") || display == QLatin1String("mic")) {
        return QStringLiteral("Mic");
    }
    if (display == QLatin1String("system_audio") || display.contains(QLatin1String("system"))) {
        return QStringLiteral("System");
    }
    const QString type = recording->mediaType.toLower();
    if (type.contains(QLatin1String("audio")) && !type.contains(QLatin1String("video"))) {
        return QStringLiteral("Mic");
    }
    return QStringLiteral("System");
}

void TranscriptPanelController::flushTranscriptLine(std::optional<QString> &currentSpeaker,
                                                    QList<TranscriptWord> &currentWords,
                                                    QList<TranscriptLine> &lines)
{
    if (!currentSpeaker || currentWords.isEmpty()) {
        return;
    }
    lines.append(TranscriptLine{*currentSpeaker, currentWords.first().startTime, currentWords});
    currentWords.clear();
}

QList<TranscriptLine>
TranscriptPanelController::buildTranscriptLines(const QList<Transcript> &rows, const QString &defaultSpeaker,
                                                const std::optional<QDateTime> &baseDate)
{
    QList<Transcript> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Transcript &a, const Transcript &b) { return a.startOffset < b.startOffset; });
    std::optional<QString> speaker;
    QList<TranscriptWord> run;
    QList<TranscriptLine> lines;
    for (const Transcript &row : sorted) {
        if (row.text.trimmed().isEmpty()) {
            continue;
        }
        const QString rowSpeaker = row.speakerLabel.value_or(defaultSpeaker).trimmed();
        const QDateTime startBase = baseDate.value_or(Clock::current().now());
        const QDateTime endBase = baseDate.value_or(Clock::current().now());
        if (speaker && rowSpeaker.toLower() != speaker->toLower()) {
            flushTranscriptLine(speaker, run, lines);
        }
        if (run.isEmpty()) {
            speaker = rowSpeaker;
        }
        run.append(TranscriptWord{row, offsetFrom(startBase, row.startOffset), endOf(endBase, row)});
    }
    flushTranscriptLine(speaker, run, lines);
    return lines;
}

double TranscriptPanelController::echoSimilarity(const QString &a, const QString &b)
{
    if (a == b) {
        return 1.0;
    }
    if (b.isEmpty()) {
        return 0.0;
    }
    const QStringList x = wordsOf(a);
    const QStringList y = wordsOf(b);
    if (x.isEmpty() || y.isEmpty()) {
        return 0.0;
    }
    // Longest common subsequence of words, one row of the table at a time.
    std::vector<int> previous(size_t(y.size()) + 1, 0);
    std::vector<int> current(previous.size(), 0);
    for (const QString &word : x) {
        for (qsizetype j = 0; j < y.size(); ++j) {
            current[size_t(j) + 1] = word == y[j] ? previous[size_t(j)] + 1
                                                  : std::max(previous[size_t(j) + 1], current[size_t(j)]);
        }
        std::swap(previous, current);
    }
    return 2.0 * previous.back() / double(x.size() + y.size());
}

QList<TranscriptLine> TranscriptPanelController::mergeTranscripts(const QList<Source> &sources,
                                                                  double threshold)
{
    struct Row
    {
        Transcript transcript;
        QDateTime startTime;
        QDateTime endTime;
        QString label;
        QString normText;
    };
    QList<Row> rows;
    for (const Source &source : sources) {
        const QString label = audioSourceLabel(&source.recording);
        for (const Transcript &transcript : source.rows) {
            rows.append(Row{transcript, offsetFrom(source.recording.startTime, transcript.startOffset),
                            endOf(source.recording.startTime, transcript), label,
                            normalise(transcript.text)});
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return a.startTime < b.startTime; });
    QList<const Row *> kept;
    for (const Row &row : rows) {
        if (row.normText.isEmpty()) {
            continue;
        }
        if (!row.label.toLower().contains(QLatin1String("mic"))) {
            kept.append(&row);
            continue;
        }
        const bool echo = std::any_of(rows.cbegin(), rows.cend(), [&](const Row &other) {
            if (other.label.toLower().contains(QLatin1String("mic")) ||
                std::abs(other.startTime.msecsTo(row.startTime)) >= kEchoWindowSeconds * 1000) {
                return false;
            }
            return echoSimilarity(row.normText, other.normText) >= threshold;
        });
        if (!echo) {
            kept.append(&row);
        }
    }
    std::optional<QString> speaker;
    QList<TranscriptWord> run;
    QList<TranscriptLine> lines;
    for (const Row *row : kept) {
        QString rowSpeaker = row->transcript.speakerLabel.value_or(row->label).trimmed();
        if (rowSpeaker.isEmpty()) {
            rowSpeaker = QStringLiteral("Speaker");
        }
        if (speaker && rowSpeaker.toLower() != speaker->toLower()) {
            flushTranscriptLine(speaker, run, lines);
        }
        if (run.isEmpty()) {
            speaker = rowSpeaker;
        }
        run.append(TranscriptWord{row->transcript, row->startTime, row->endTime});
    }
    flushTranscriptLine(speaker, run, lines);
    return lines;
}

const RecordingSegment *TranscriptPanelController::findRecording(const QString &id) const
{
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

void TranscriptPanelController::refreshTranscriptPanel(const QString &recordingID)
{
    const RecordingSegment *found = findRecording(recordingID);
    runSingleRefresh(recordingID, found ? std::optional<RecordingSegment>(*found) : std::nullopt);
}

QCoro::Task<> TranscriptPanelController::runSingleRefresh(QString recordingID,
                                                          std::optional<RecordingSegment> recording)
{
    QPointer<TranscriptPanelController> self(this);
    if (!recording) {
        try {
            QFuture<std::optional<RecordingSegment>> lookup = m_database->fetchRecording(recordingID);
            recording = co_await lookup;
        } catch (const std::exception &) {
            recording.reset();
        }
        if (!self || !m_state) {
            co_return;
        }
    }
    const QString speaker = audioSourceLabel(recording ? &*recording : nullptr);
    QList<Transcript> rows;
    try {
        QFuture<QList<Transcript>> fetch = m_database->fetchTranscripts(recordingID);
        rows = co_await fetch;
    } catch (const std::exception &error) {
        if (!self || !m_state) {
            co_return;
        }
        debugLog(
            QStringLiteral("❌ Failed to load transcripts for %1: %2").arg(recordingID, errorText(error)));
        if (m_state->currentTranscriptRecordingID() == recordingID) {
            m_state->setTranscriptLines({});
            m_state->setTranscriptPlaceholder(QStringLiteral("Transcription pending..."));
        }
        co_return;
    }
    if (!self || !m_state) {
        co_return;
    }
    const QList<TranscriptLine> lines = buildTranscriptLines(
        rows, speaker, recording ? std::optional<QDateTime>(recording->startTime) : std::nullopt);
    if (m_state->currentTranscriptRecordingID() != recordingID) {
        debugLog(
            QStringLiteral("⚠️ Stale refreshTranscriptPanel(single) for %1 ignored").arg(recordingID));
        co_return;
    }
    m_state->setTranscriptLines(lines);
    QString placeholder;
    if (rows.isEmpty() && recording) {
        const bool ended = recording->endTime.msecsTo(Clock::current().now()) > kPendingAfterEndMs;
        placeholder =
            ended ? QStringLiteral("No transcription available") : QStringLiteral("Transcription pending...");
    }
    m_state->setTranscriptPlaceholder(placeholder);
    debugLog(QStringLiteral("✅ Loaded %1 transcripts (%2 lines) for %3")
                 .arg(rows.size())
                 .arg(lines.size())
                 .arg(recordingID));
}

QCoro::Task<> TranscriptPanelController::refreshTranscriptPanelMulti(QStringList recordingIDs)
{
    QPointer<TranscriptPanelController> self(this);
    QList<RecordingSegment> recordings;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (recordingIDs.contains(row.id)) {
            recordings.append(row);
        }
    }
    QList<Source> sources;
    for (const RecordingSegment &recording : recordings) {
        try {
            QFuture<QList<Transcript>> fetch = m_database->fetchTranscripts(recording.id);
            QList<Transcript> rows = co_await fetch; // named: no temporaries across the suspension
            sources.append(Source{recording, std::move(rows)});
        } catch (const std::exception &error) {
            debugLog(QStringLiteral("❌ Failed to load transcripts for %1: %2")
                         .arg(recording.id, errorText(error)));
        }
        if (!self || !m_state) {
            co_return;
        }
    }
    const double threshold = m_echoThreshold ? m_echoThreshold() : 0.4;
    const QList<TranscriptLine> lines = mergeTranscripts(sources, threshold);
    QStringList requested = recordingIDs;
    requested.sort();
    QStringList shown = m_state->currentTranscriptRecordingIDs();
    shown.sort();
    if (!m_state->currentTranscriptRecordingID().isEmpty() || shown != requested) {
        debugLog(QStringLiteral("⚠️ Stale refreshTranscriptPanel(multi) ignored"));
        co_return;
    }
    m_state->setTranscriptLines(lines);
    m_state->setTranscriptPlaceholder(lines.isEmpty() ? QStringLiteral("No transcription for this range")
                                                      : QString());
}

void TranscriptPanelController::cancelPolling()
{
    m_pollToken.cancel();
}

void TranscriptPanelController::pollPendingTranscript(const QString &recordingID)
{
    cancelPolling();
    m_pollToken = CancelToken();
    runPolling(recordingID, {}, false, m_pollToken);
}

void TranscriptPanelController::pollPendingTranscriptMulti(const QStringList &recordingIDs)
{
    cancelPolling();
    m_pollToken = CancelToken();
    runPolling({}, recordingIDs, true, m_pollToken);
}

QCoro::Task<> TranscriptPanelController::runPolling(QString recordingID, QStringList recordingIDs, bool multi,
                                                    CancelToken token)
{
    QPointer<TranscriptPanelController> self(this);
    for (int pass = 0; pass < kPollPasses; ++pass) {
        if (!self || !m_state || token.isCancelled() || !m_state->showTranscriptPanel() ||
            !m_state->transcriptLines().isEmpty()) {
            co_return;
        }
        const bool samePanel = multi ? m_state->currentTranscriptRecordingIDs() == recordingIDs
                                     : m_state->currentTranscriptRecordingID() == recordingID;
        if (!samePanel) {
            co_return;
        }
        QCoro::Task<> sleep = clockSleep(kPollInterval);
        co_await sleep;
        if (!self || !m_state) {
            co_return;
        }
        if (multi) {
            refreshTranscriptPanelMulti(recordingIDs);
        } else {
            refreshTranscriptPanel(recordingID);
        }
    }
}

void TranscriptPanelController::openTranscriptPanel(const QString &recordingID, const QString &highlightQuery)
{
    m_state->setTranscriptHighlightQuery(highlightQuery);
    m_state->setCurrentTranscriptRecordingID(recordingID);
    m_state->setCurrentTranscriptRecordingIDs({});
    const RecordingSegment *recording = findRecording(recordingID);
    const QString label = audioSourceLabel(recording);
    const QString title = recording ? label + QStringLiteral(" • ") + timeOfDayText(recording->startTime)
                                    : QStringLiteral("Audio Transcript");
    refreshTranscriptPanel(recordingID);
    pollPendingTranscript(recordingID);
    m_state->setTranscriptTitle(title);
    m_state->setShowTranscriptPanel(true);
}

void TranscriptPanelController::openMultiTrackTranscriptPanel(const QList<RecordingSegment> &recordings,
                                                              const QDateTime &date,
                                                              const QString &highlightQuery)
{
    m_state->setTranscriptHighlightQuery(highlightQuery);
    m_state->setCurrentTranscriptRecordingID({});
    QStringList ids;
    for (const RecordingSegment &recording : recordings) {
        ids.append(recording.id);
    }
    m_state->setCurrentTranscriptRecordingIDs(ids);
    refreshTranscriptPanelMulti(ids);
    pollPendingTranscriptMulti(ids);
    m_state->setTranscriptTitle(QStringLiteral("Audio Transcript • ") + timeOfDayText(date));
    m_state->setShowTranscriptPanel(true);
}

void TranscriptPanelController::handleAudioLaneTap(const std::optional<QDateTime> &date, double y)
{
    if (!(y >= 40 && y <= 80) || !m_state->showTranscriptPanel() || !date) {
        return;
    }
    QList<RecordingSegment> audio;
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (RecordingRepairs::isAudioRow(row) && row.startTime <= *date && *date <= row.endTime) {
            audio.append(row);
        }
    }
    if (audio.size() == 1) {
        openTranscriptPanel(audio.first().id);
    } else if (audio.size() > 1) {
        openMultiTrackTranscriptPanel(audio, *date);
    }
}

QCoro::Task<> TranscriptPanelController::openTranscriptForResult(QString recordingID, QString highlightQuery,
                                                                 QDateTime date)
{
    QPointer<TranscriptPanelController> self(this);
    std::optional<RecordingSegment> found;
    try {
        QFuture<std::optional<RecordingSegment>> lookup = m_database->fetchRecording(recordingID);
        found = co_await lookup;
    } catch (const std::exception &) {
        found.reset();
    }
    if (!self || !m_state) {
        co_return;
    }
    if (!found) {
        openTranscriptPanel(recordingID, highlightQuery);
        co_return;
    }
    QList<RecordingSegment> nearby;
    try {
        QFuture<QList<RecordingSegment>> query =
            m_database->fetchRecordingsInRange(found->startTime.addSecs(-2), found->endTime.addSecs(2));
        nearby = co_await query;
    } catch (const std::exception &) {
        nearby.clear();
    }
    if (!self || !m_state) {
        co_return;
    }
    QList<RecordingSegment> recordings{*found};
    for (const RecordingSegment &row : nearby) {
        if (row.id != recordingID && RecordingRepairs::isAudioRow(row) &&
            std::abs(row.startTime.msecsTo(found->startTime)) < 2000 &&
            std::abs(row.endTime.msecsTo(found->endTime)) < 2000) {
            recordings.append(row);
        }
    }
    if (recordings.size() == 1) {
        openTranscriptPanel(recordingID, highlightQuery);
    } else {
        openMultiTrackTranscriptPanel(recordings, date, highlightQuery);
    }
}

} // namespace quelton
