#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace quelton {

enum class MatchType
{
    Exact,
    Semantic,
};

enum class SegmentSourceType
{
    Audio,
    Ocr,
};

// One hit of the hybrid search. Plain value.
struct SearchResult
{
    qint64 id = 0;          // the segment's row id in `semantic_segments`
    QString recordingID;    // its recording
    double startTime = 0;   // seconds from the start of the recording's file
    double score = 0;       // 1.0 for an exact hit; the similarity (≥ 0.5) for a semantic one
    QString text;           // the segment's text
    QDateTime absoluteTime; // the recording's start plus `startTime`
    MatchType matchType = MatchType::Exact;
    SegmentSourceType sourceType = SegmentSourceType::Audio;

    bool operator==(const SearchResult &) const = default;
};

// A hit before its recording is looked up.
struct RawMatch
{
    qint64 id = 0;
    QString recordingID;
    double startTime = 0;
    double score = 0;
    QString text;
    MatchType matchType = MatchType::Exact;
    SegmentSourceType sourceType = SegmentSourceType::Audio;

    bool operator==(const RawMatch &) const = default;
};

// "ocr" is screen text; every other source type text is audio.
inline SegmentSourceType segmentSourceType(const QString &text)
{
    return text == QLatin1String("ocr") ? SegmentSourceType::Ocr : SegmentSourceType::Audio;
}

} // namespace quelton

Q_DECLARE_METATYPE(quelton::SearchResult)
