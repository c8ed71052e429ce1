#pragma once

#include <QString>

#include <optional>

namespace quelton {

// One run of recognised screen text in a screen chunk and one row of
// `ocr_transcripts_raw`. `bboxJSON` is carried unparsed. Plain value.
struct OCRObservation
{
    qint64 id = 0;
    QString recordingID;
    double startOffset = 0;
    double endOffset = 0;
    QString text;
    std::optional<QString> bboxJSON;
    double avgConfidence = 0;

    bool operator==(const OCRObservation &) const = default;
};

} // namespace quelton
