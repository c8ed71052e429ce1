#pragma once

#include "store/EmbeddingVector.h"

#include "store/OCRObservation.h"

#include <QList>
#include <QString>

#include <vector>

namespace quelton {

// One `semantic_segments` row as the in-memory search cache loads it.
// `startTime` is seconds since 1970; `vector` the stored 64-bit floats (the
// vectors of one load share their storage).
struct CachedSemanticSegment
{
    qint64 id = 0;
    QString recordingID;
    double startTime = 0;
    EmbeddingVector vector;
    QString lemmas; // empty when NULL
    QString language;
    QString sourceType; // "audio" (also when NULL) or "ocr"
};

// A semantic segment about to be written (times are seconds from the start
// of the recording's file). An empty `embedding` is stored as NULL.
struct NewSemanticSegment
{
    double startTime = 0;
    double endTime = 0;
    QString text;
    std::vector<double> embedding;
    QString modelVersion;
    QString language;
    QString sourceType; // "audio" or "ocr"
};

// What one screen-text pass of a recording wrote: its rows with their ids,
// and the segments of the rows with text (no vectors), as cache entries.
struct OCRIndexWrite
{
    QList<OCRObservation> observations;
    QList<CachedSemanticSegment> segments;
};

// One hit of the plain-text search over semantic segments. Times are seconds
// since 1970.
struct SemanticTextHit
{
    qint64 id = 0;
    QString recordingID;
    QString text;
    double startTime = 0;
    double endTime = 0;
    QString sourceType;

    bool operator==(const SemanticTextHit &) const = default;
};

// How far an indexing job has come: rows processed out of the total.
struct IndexProgress
{
    qint64 processed = 0;
    qint64 total = 0;

    bool operator==(const IndexProgress &) const = default;
};

} // namespace quelton
