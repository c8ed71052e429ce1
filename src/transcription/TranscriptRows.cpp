#include "TranscriptRows.h"

#include <algorithm>
#include <cmath>

namespace quelton::TranscriptRows {

namespace {

bool endsWord(const QString &tokenText)
{
    return tokenText.contains(QLatin1Char('.')) || tokenText.contains(QLatin1Char('?')) ||
           tokenText.contains(QLatin1Char('!')) || tokenText.contains(QLatin1Char(','));
}

} // namespace

QList<Transcript> buildTranscriptRows(const RecognitionResult &result, const QString &recordingID,
                                      const std::optional<QString> &sourceLabel, const NormalizedTurns &turns,
                                      const QDateTime &createdAt)
{
    QList<Transcript> rows;
    const auto makeRow = [&](double start, double end, const QString &text) {
        Transcript row;
        row.recordingID = recordingID;
        row.startOffset = start;
        row.endOffset = end;
        row.text = text;
        row.speakerLabel = TranscriptText::speakerLabelForSegment(sourceLabel, turns, start, end);
        row.createdAt = createdAt;
        return row;
    };

    if (!result.tokens || result.tokens->isEmpty()) {
        const QString text = TranscriptText::cleanTranscriptText(result.text);
        if (!text.isEmpty())
            rows.append(makeRow(0, 0, text));
        return rows;
    }

    QList<RecognizedToken> group;
    const auto emitGroup = [&] {
        if (group.isEmpty())
            return;
        QString joined;
        for (const RecognizedToken &token : group)
            joined += token.text;
        const QString text = TranscriptText::cleanTranscriptText(joined);
        if (!text.isEmpty())
            rows.append(makeRow(group.first().start, group.last().end, text));
        group.clear();
    };
    for (const RecognizedToken &token : *result.tokens) {
        if (token.text.startsWith(QLatin1Char(' ')) && !group.isEmpty())
            emitGroup();
        group.append(token);
        if (endsWord(token.text))
            emitGroup();
    }
    emitGroup();
    return rows;
}

QList<Transcript> filterDroppedWindows(const QList<Transcript> &rows,
                                       const std::optional<QSet<int>> &droppedWindows,
                                       std::optional<double> windowSeconds)
{
    if (!droppedWindows || droppedWindows->isEmpty() || rows.isEmpty())
        return rows;
    const double w = std::max(windowSeconds.value_or(5.0), 0.1);
    QList<Transcript> kept;
    for (const Transcript &row : rows) {
        const int window = static_cast<int>(std::floor(row.startOffset / w));
        if (!droppedWindows->contains(window))
            kept.append(row);
    }
    return kept;
}

} // namespace quelton::TranscriptRows
