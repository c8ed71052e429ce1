#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quelton {

// Video codec of the screen chunks; stored by its raw text.
enum class VideoCodec
{
    h264,
    hevc
};
QString rawValue(VideoCodec codec); // "h264", "hevc"
std::optional<VideoCodec> videoCodecFromRawValue(const QString &text);

// The on-device speech engines (one case each), stored by the same raw text.
enum class TranscriptionEngine
{
    onDevice
};
enum class DiarizationEngine
{
    onDevice
};
QString rawValue(TranscriptionEngine engine);
QString rawValue(DiarizationEngine engine);
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(const QString &text);
std::optional<DiarizationEngine> diarizationEngineFromRawValue(const QString &text);
QList<TranscriptionEngine> allTranscriptionEngines();
QList<DiarizationEngine> allDiarizationEngines();

// The user's recording and transcription settings, stored as one compact JSON
// document (UTF-8 bytes) in the preference "RecordingSettings". A value made
// with no arguments holds every default.
//
// Threads: load/save on the GUI thread; the value is copied into each service
// that uses it, so no instance is shared between threads.
struct RecordingSettings
{
    static inline const QString preferenceKey = QStringLiteral("RecordingSettings");

    int frameRate = 1;
    int maxResolutionWidth = 1920;
    int maxResolutionHeight = 1080;
    VideoCodec codec = VideoCodec::hevc;
    int bitrate = 500000;
    int chunkDurationMinutes = 2;
    qint64 storageCap = 60'000'000'000LL;
    std::optional<QString> targetDisplayID;
    bool transcribeSystemAudio = true;
    bool diarizeSystemAudio = true;
    int diarizationMinSpeakers = 1;
    int diarizationMaxSpeakers = 5;
    double diarizationThreshold = 0.6;
    double diarizationLatency = 0.0;
    double transcriptLatency = 2.0;
    DiarizationEngine diarizationEngine = DiarizationEngine::onDevice;
    TranscriptionEngine transcriptionEngine = TranscriptionEngine::onDevice;
    double dedupeThreshold = 0.25;
    double forceDedupeThreshold = 0.1;
    double transcriptEchoThreshold = 0.4;

    // Reads the preference; never fails (falls back to the defaults and
    // prints why).
    static RecordingSettings load();
    // Stores the value; a value that cannot be encoded (a non-finite number)
    // is dropped silently and the stored document stays.
    void save() const;

    // Decodes one JSON document. Missing keys and nulls keep their defaults;
    // a value of the wrong type, an out-of-range integer or an unknown codec
    // or engine text fails the whole decode (the message is in `error`).
    // A well-typed value outside its sensible range (for example a frame rate
    // of 0) takes its default while the other fields keep theirs.
    static std::optional<RecordingSettings> fromJson(const QByteArray &json, QString *error = nullptr);
    // Compact JSON with all keys in table order (`targetDisplayID` only when
    // set); none when a double is not finite.
    std::optional<QByteArray> toJson() const;

    // Puts every field outside its sensible range back to its default and
    // returns the names of the fields it changed.
    QList<QString> resetFieldsOutOfRange();
};

} // namespace quelton
