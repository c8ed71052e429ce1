#pragma once

#include "platform/ocr/RecognizedLine.h"
#include "store/OCRObservation.h"

#include <QList>
#include <QString>

#include <optional>

namespace quelton {

// What one frame's text recognition gives the run rule.
struct RecognitionResult
{
    QString text; // the kept lines in reading order, words joined by single spaces
    std::optional<QString> bboxJSON;
    double avgConfidence = 0;
};

namespace ScreenTextReading {

// Lines in reading order: grouped into rows first (a line joins the row of
// the row's top line when their bottom edges are within 0.02), rows from the
// top down, lines within a row from left to right. Grouping before sorting
// keeps the order strict (a tolerance inside a comparison is not).
QList<RecognizedLine> readingOrder(QList<RecognizedLine> lines);

// The recognition result of a frame's lines: lines below `minConfidence`
// are dropped; the text is the rest in reading order with white space
// collapsed; the JSON holds one {"x","y","w","h","text"} object per kept line;
// the confidence is their float mean (0 when none).
RecognitionResult compose(const QList<RecognizedLine> &lines, float minConfidence);

// Whether a text opens a run: two words or more, or more than 7 characters
// (grapheme clusters).
bool isAcceptableText(const QString &text);

} // namespace ScreenTextReading

// The runs of unchanged text of one chunk, built sample by sample from the
// frames that were read (skipped frames are not given).
class ScreenTextRuns
{
public:
    void read(double sampleSeconds, const RecognitionResult &result);
    // Closes the open run at `durationSeconds` and returns every run, in
    // order, as rows without ids.
    QList<OCRObservation> finish(double durationSeconds);

private:
    std::optional<OCRObservation> m_pending;
    QString m_pendingKey; // the pending text in NFC, for comparison
    QList<OCRObservation> m_closed;
};

} // namespace quelton
