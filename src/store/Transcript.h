#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quelton {

// One transcribed utterance of an audio chunk and one row of
// `audio_transcripts_raw`. Offsets are seconds from the chunk's start.
// Identity is the optional row id; no equality is defined. Plain value.
struct Transcript
{
    std::optional<qint64> id; // absent until stored
    QString recordingID;
    double startOffset = 0;
    double endOffset = 0;
    QString text;
    std::optional<QString> speakerLabel;
    QDateTime createdAt;

    // Keyed coding; `id` and `speakerLabel` are left out when absent and may
    // be missing when reading, the other keys are required.
    QJsonObject toJson() const;
    static std::optional<Transcript> fromJson(const QJsonObject &object);
};

} // namespace quelton
