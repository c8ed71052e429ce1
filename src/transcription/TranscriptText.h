#pragma once

#include "transcription/DiarizationSegment.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quelton {

// Speaker turns shifted, sorted and named, as the rows of one chunk use them.
struct NormalizedTurns
{
    QList<DiarizationSegment> turns; // shifted by the offset, sorted by start
    // Raw speaker name -> "Guest <n>", in order of first appearance.
    QList<std::pair<QString, QString>> guestLabels;

    std::optional<QString> labelOf(const QString &rawSpeaker) const;
};

// Pure text and turn helpers of the transcription pipeline; any thread.
namespace TranscriptText {

// Trims white space at both ends, removes the recogniser's special tokens
// ("<|...|>") and trims again. Inner blanks stay as they are.
QString cleanTranscriptText(const QString &text);

// Shifts every turn back by `offsetSeconds` (clamped at 0), sorts by start
// (stable) and names the speakers "Guest 1", "Guest 2", ... in order of first
// appearance. Absent turns count as none.
NormalizedTurns normalizeDiarizationSegments(const std::optional<QList<DiarizationSegment>> &segments,
                                             double offsetSeconds);

// The label of the word [start, end]: the speaker of the turn that overlaps it
// most (the earlier turn on a tie); `fallback` when there are no turns. A
// word that no turn overlaps takes the speaker of the nearest turn.
std::optional<QString> speakerLabelForSegment(const std::optional<QString> &fallback,
                                              const NormalizedTurns &turns, double start, double end);

} // namespace TranscriptText

} // namespace quelton
