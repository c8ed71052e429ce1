#pragma once

#include "core/CancelToken.h"
#include "store/RecordingSegment.h"
#include "store/Transcript.h"
#include "timeline/TimelineTypes.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>

#include <functional>

#include <optional>

namespace quelton {

class TimelineState;
struct TimelineServices;

// The transcript panel's content: lines built from the transcript rows of
// one audio recording, or of several recorded side by side merged in time
// order with the microphone's echo of the system audio removed; opening the
// panel for a recording, a tap on the audio lane or a search hit; and a
// short polling while a freshly opened panel has no lines yet. Late results
// are dropped when the panel shows other recordings by then.
//
// Threads: GUI thread only; store queries are awaited on the store's worker.
class TranscriptPanelController : public QObject
{
    Q_OBJECT
public:
    TranscriptPanelController(TimelineState *state, const TimelineServices &services,
                              QObject *parent = nullptr);
    ~TranscriptPanelController() override;

    // -- Lines ------------------------------------------------------------------
    // "Speaker" without a recording; "Mic" or "System" by display id, else by media type.
    static QString audioSourceLabel(const RecordingSegment *recording);
    // One line per run of rows of one speaker (compared ignoring case), rows
    // in start order; rows with blank text are skipped. Without `baseDate`
    // the times count from now.
    static QList<TranscriptLine> buildTranscriptLines(const QList<Transcript> &rows,
                                                      const QString &defaultSpeaker,
                                                      const std::optional<QDateTime> &baseDate);
    static void flushTranscriptLine(std::optional<QString> &currentSpeaker,
                                    QList<TranscriptWord> &currentWords, QList<TranscriptLine> &lines);

    // One recording's rows with its start and source label, for the merge.
    struct Source
    {
        RecordingSegment recording;
        QList<Transcript> rows;
    };
    // The multi-recording lines: every row in time order, microphone rows
    // dropped where they echo another source's row starting less than 6 s
    // apart (similarity at or above `threshold`).
    static QList<TranscriptLine> mergeTranscripts(const QList<Source> &sources, double threshold);
    // How alike two normalised texts are, by their word sequences: twice the
    // longest common run of words (in order, not necessarily adjacent)
    // divided by the two word counts; 1 for equal texts, 0 against an empty one.
    static double echoSimilarity(const QString &a, const QString &b);

    // -- Refresh ----------------------------------------------------------------
    void refreshTranscriptPanel(const QString &recordingID);
    QCoro::Task<> refreshTranscriptPanelMulti(QStringList recordingIDs);
    void pollPendingTranscript(const QString &recordingID);
    void pollPendingTranscriptMulti(const QStringList &recordingIDs);
    void cancelPolling();

    // -- Opening ------------------------------------------------------------------
    void openTranscriptPanel(const QString &recordingID, const QString &highlightQuery = {});
    void openMultiTrackTranscriptPanel(const QList<RecordingSegment> &recordings, const QDateTime &date,
                                       const QString &highlightQuery = {});
    // A tap on the scrubber at (x, y); `date` is the scrubber's date at x (none without blocks).
    void handleAudioLaneTap(const std::optional<QDateTime> &date, double y);
    QCoro::Task<> openTranscriptForResult(QString recordingID, QString highlightQuery, QDateTime date);

private:
    QCoro::Task<> runSingleRefresh(QString recordingID, std::optional<RecordingSegment> recording);
    QCoro::Task<> runPolling(QString recordingID, QStringList recordingIDs, bool multi, CancelToken token);
    const RecordingSegment *findRecording(const QString &id) const;

    QPointer<TimelineState> m_state;
    class DatabaseManager *m_database = nullptr;
    std::function<double()> m_echoThreshold;
    CancelToken m_pollToken;
};

} // namespace quelton
