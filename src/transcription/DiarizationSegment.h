#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quelton {

// One speaker turn of a diarized file: seconds from the file's start and the
// diarizer's raw speaker name ("SPEAKER_<id>"). Plain value.
struct DiarizationSegment
{
    double start = 0;
    double end = 0;
    QString speaker;

    // Keyed coding under "start", "end" and "speaker".
    QJsonObject toJson() const;
    static std::optional<DiarizationSegment> fromJson(const QJsonObject &object);
};

} // namespace quelton
