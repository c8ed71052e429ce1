#pragma once

#include "store/Transcript.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace quelton {

// Progress of loading the recordings and building the composition.
enum class TimelineLoadState
{
    loadingData,
    buildingComposition,
    ready,
};

// Which audio the player lets through; the raw texts are "Both", "System", "Mic".
enum class AudioTrackMode
{
    both,
    systemOnly,
    micOnly,
};
QString rawValue(AudioTrackMode mode);
// Exactly one of the three raw texts (case-sensitive); anything else gives none.
std::optional<AudioTrackMode> audioTrackModeFromRawValue(const QString &text);

// A closed range of dates; `lower` is never after `upper`.
struct DateRange
{
    QDateTime lower;
    QDateTime upper;

    bool contains(const QDateTime &date) const { return lower <= date && date <= upper; }
    bool operator==(const DateRange &) const = default;
};

// One block of the scrubber (positions in points) or of the composition axis
// (positions in composition units): one recording or a run of merged ones.
struct VisualBlock
{
    QUuid id = QUuid::createUuid();
    double start = 0;
    double width = 0;
    QDateTime startTime;
    QDateTime endTime;
    bool isVideo = false;
    bool showTimestamp = false;
    QString recordingID; // empty: none
    bool hasTranscript = false;

    double end() const { return start + width; }
    bool operator==(const VisualBlock &) const = default;
};

// One transcript row with its absolute times; shown as one chip.
struct TranscriptWord
{
    Transcript transcript;
    QDateTime startTime;
    QDateTime endTime;

    bool operator==(const TranscriptWord &other) const;
};

// One line of the transcript panel: a run of consecutive rows of one speaker.
struct TranscriptLine
{
    QString speaker;
    QDateTime timestamp; // start of the first word
    QList<TranscriptWord> words;

    // "<first row id, or 0>-<speaker>".
    QString id() const;
    bool operator==(const TranscriptLine &) const = default;
};

// Dates in log lines: date and time in UTC with a +0000 offset.
QString describeDate(const QDateTime &date);
// "HH:mm:ss"-style time of day in the user's locale (standard time style).
QString timeOfDayText(const QDateTime &date);

} // namespace quelton

Q_DECLARE_METATYPE(quelton::DateRange)
Q_DECLARE_METATYPE(quelton::TimelineLoadState)
Q_DECLARE_METATYPE(quelton::AudioTrackMode)
Q_DECLARE_METATYPE(quelton::VisualBlock)
Q_DECLARE_METATYPE(quelton::TranscriptLine)
