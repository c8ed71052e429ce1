#pragma once

#include "store/DisplayInfo.h"
#include "store/RecordingSettings.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quelton::settingstexts {

// "s" unless the number is exactly 1.
QString pluralEnding(qint64 count);
// "<n> recording(s)".
QString recordingCount(qint64 count);

// "No display", or "<name> (<width>×<height>)".
QString displayText(const std::optional<DisplayInfo> &display);

// The used share with one decimal and "% used" ("12.3% used"); no locale.
QString usedPercentText(double usedPercentage);

// A day in the medium date style of the user's locale, no time part.
QString dayText(const QDateTime &day);
// A moment in the short date and time styles of the user's locale.
QString shortDateTimeText(const QDateTime &moment);

// The capture parameters as the recording tab lists them, from the settings
// in force ("1 fps", "1080p (max)", "H.265/HEVC", "2 minutes", "60 GB").
QString frameRateText(const RecordingSettings &settings);
QString resolutionText(const RecordingSettings &settings);
QString codecText(const RecordingSettings &settings);
QString chunkDurationText(const RecordingSettings &settings);
QString storageCapText(const RecordingSettings &settings);

} // namespace quelton::settingstexts
