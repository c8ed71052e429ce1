#include "TranscriptText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelton {

std::optional<QString> NormalizedTurns::labelOf(const QString &rawSpeaker) const
{
    for (const auto &[raw, label] : guestLabels) {
        if (raw == rawSpeaker)
            return label;
    }
    return std::nullopt;
}

namespace TranscriptText {

QString cleanTranscriptText(const QString &text)
{
    // QString::trimmed removes exactly the separators (category Z), tab, the
    // line breaks 10-13 and U+0085.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    static const QRegularExpression specialToken(QStringLiteral("<\\|[^>]+\\|>"));
    QString cleaned = trimmed;
    cleaned.remove(specialToken);
    return cleaned.trimmed();
}

NormalizedTurns normalizeDiarizationSegments(const std::optional<QList<DiarizationSegment>> &segments,
                                             double offsetSeconds)
{
    NormalizedTurns result;
    if (!segments || segments->isEmpty())
        return result;
    for (const DiarizationSegment &segment : *segments) {
        result.turns.append(DiarizationSegment{std::max(0.0, segment.start - offsetSeconds),
                                               std::max(0.0, segment.end - offsetSeconds), segment.speaker});
    }
    std::stable_sort(
        result.turns.begin(), result.turns.end(),
        [](const DiarizationSegment &a, const DiarizationSegment &b) { return a.start < b.start; });
    for (const DiarizationSegment &turn : result.turns) {
        if (!result.labelOf(turn.speaker)) {
            result.guestLabels.append(
                {turn.speaker, QStringLiteral("Guest %1").arg(result.guestLabels.size() + 1)});
        }
    }
    return result;
}

namespace {

// Seconds between the word and the turn; 0 when they touch or overlap.
double distance(const DiarizationSegment &turn, double start, double end)
{
    if (turn.end < start)
        return start - turn.end;
    if (turn.start > end)
        return turn.start - end;
    return 0;
}

} // namespace

std::optional<QString> speakerLabelForSegment(const std::optional<QString> &fallback,
                                              const NormalizedTurns &turns, double start, double end)
{
    if (turns.turns.isEmpty())
        return fallback;
    const DiarizationSegment *winner = nullptr;
    double bestOverlap = 0;
    for (const DiarizationSegment &turn : turns.turns) {
        const double overlap = std::min(turn.end, end) - std::max(turn.start, start);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            winner = &turn;
        }
    }
    if (winner) {
        if (auto label = turns.labelOf(winner->speaker))
            return label;
    }
    if (turns.guestLabels.isEmpty())
        return fallback;
    // No turn overlaps the word: the speaker of the closest turn (the earlier
    // one on a tie) is the likeliest.
    const DiarizationSegment *closest = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const DiarizationSegment &turn : turns.turns) {
        const double d = distance(turn, start, end);
        if (d < bestDistance) {
            bestDistance = d;
            closest = &turn;
        }
    }
    if (closest) {
        if (auto label = turns.labelOf(closest->speaker))
            return label;
    }
    return turns.guestLabels.first().second;
}

} // namespace TranscriptText

} // namespace quelton
