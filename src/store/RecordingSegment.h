#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quelton {

// One recorded chunk file and one row of the table `recordings`.
// `filePath` is relative to the recordings folder (the engine writes the bare
// file name); an absolute path inside that folder is accepted on look-up.
// A plain value: build it whole, copy it freely, from any thread.
struct RecordingSegment
{
    QString id;        // upper-case version 4 UUID text
    QString displayID; // display id in decimal, "microphone" or "system_audio"
    QDateTime startTime;
    QDateTime endTime;
    QString filePath;
    qint64 fileSize = 0;
    int width = 0;     // 0 for audio
    int height = 0;    // 0 for audio
    int frameRate = 0; // 0 for audio
    QString codec;     // "h264", "hevc"; "aac" for audio
    QString mediaType; // "video" or "audio"

    bool operator==(const RecordingSegment &) const = default;

    // Keyed coding with the field names as keys; every key is written and
    // every key is required when reading (a missing key gives no value).
    // Dates are seconds since 1970.
    QJsonObject toJson() const;
    static std::optional<RecordingSegment> fromJson(const QJsonObject &object);

    // A new random id in the stored form.
    static QString makeID();
};

} // namespace quelton
