#include "settings/SettingsTexts.h"

#include "store/ByteCountFormat.h"

#include <QLocale>

namespace quelton::settingstexts {

QString pluralEnding(qint64 count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QString recordingCount(qint64 count)
{
    return QString::number(count) + QStringLiteral(" recording") + pluralEnding(count);
}

QString displayText(const std::optional<DisplayInfo> &display)
{
    if (!display)
        return QStringLiteral("No display");
    return display->name + QStringLiteral(" (") + QString::number(display->width) + QChar(0x00D7) +
           QString::number(display->height) + u')';
}

QString usedPercentText(double usedPercentage)
{
    return QString::asprintf("%.1f", usedPercentage) + QStringLiteral("% used");
}

QString dayText(const QDateTime &day)
{
    // Qt has no medium date style: the month's abbreviated name in the
    // user's language, the day and the year ("Dec 18, 2026").
    return QLocale().toString(day.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QString shortDateTimeText(const QDateTime &moment)
{
    return QLocale().toString(moment.toLocalTime(), QLocale::ShortFormat);
}

QString frameRateText(const RecordingSettings &settings)
{
    return QString::number(settings.frameRate) + QStringLiteral(" fps");
}

QString resolutionText(const RecordingSettings &settings)
{
    return QString::number(settings.maxResolutionHeight) + QStringLiteral("p (max)");
}

QString codecText(const RecordingSettings &settings)
{
    return settings.codec == VideoCodec::hevc ? QStringLiteral("H.265/HEVC") : QStringLiteral("H.264");
}

QString chunkDurationText(const RecordingSettings &settings)
{
    const int minutes = settings.chunkDurationMinutes;
    return QString::number(minutes) + QStringLiteral(" minute") + pluralEnding(minutes);
}

QString storageCapText(const RecordingSettings &settings)
{
    // A whole number of gigabytes reads as the user set it ("60 GB").
    constexpr qint64 Gigabyte = 1'000'000'000;
    if (settings.storageCap > 0 && settings.storageCap % Gigabyte == 0)
        return QString::number(settings.storageCap / Gigabyte) + QStringLiteral(" GB");
    return formatByteCount(settings.storageCap);
}

} // namespace quelton::settingstexts
