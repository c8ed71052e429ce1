#pragma once

#include "store/Transcript.h"
#include "transcription/SpeechRecognizer.h"
#include "transcription/TranscriptText.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quelton {

// Turning recognised tokens into transcript rows, and the dropped-window
// filter. Pure; any thread.
namespace TranscriptRows {

// One row per word (a blank-led token starts a word; a token holding ".",
// "?", "!" or "," ends one), each labelled from the speaker turns. Without
// token timings: at most one row with the whole cleaned text at 0..0.
// `createdAt` is stamped on every row.
QList<Transcript> buildTranscriptRows(const RecognitionResult &result, const QString &recordingID,
                                      const std::optional<QString> &sourceLabel, const NormalizedTurns &turns,
                                      const QDateTime &createdAt);

// Removes the rows whose start falls in one of `droppedWindows`, window k
// covering [k*w, (k+1)*w) with w = windowSeconds (5.0 when absent, at least
// 0.1). Absent or empty windows keep every row.
QList<Transcript> filterDroppedWindows(const QList<Transcript> &rows,
                                       const std::optional<QSet<int>> &droppedWindows,
                                       std::optional<double> windowSeconds);

} // namespace TranscriptRows

} // namespace quelton
