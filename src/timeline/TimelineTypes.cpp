#include "timeline/TimelineTypes.h"

#include <QLocale>

namespace quelton {

QString rawValue(AudioTrackMode mode)
{
    switch (mode) {
    case AudioTrackMode::both:
        return QStringLiteral("Both");
    case AudioTrackMode::systemOnly:
        return QStringLiteral("System");
    case AudioTrackMode::micOnly:
        return QStringLiteral("Mic");
    }
    return {};
}

std::optional<AudioTrackMode> audioTrackModeFromRawValue(const QString &text)
{
    for (AudioTrackMode mode : {AudioTrackMode::both, AudioTrackMode::systemOnly, AudioTrackMode::micOnly}) {
        if (rawValue(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

bool TranscriptWord::operator==(const TranscriptWord &other) const
{
    return transcript.id == other.transcript.id && transcript.recordingID == other.transcript.recordingID &&
           transcript.text == other.transcript.text &&
           transcript.speakerLabel == other.transcript.speakerLabel &&
           transcript.startOffset == other.transcript.startOffset &&
           transcript.endOffset == other.transcript.endOffset && startTime == other.startTime &&
           endTime == other.endTime;
}

QString TranscriptLine::id() const
{
    const qint64 first = words.isEmpty() ? 0 : words.first().transcript.id.value_or(0);
    return QString::number(first) + QLatin1Char('-') + speaker;
}

QString describeDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString timeOfDayText(const QDateTime &date)
{
    // The locale's long time style without its time-zone part.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(date.toLocalTime().time(), format.trimmed());
}

} // namespace quelton
