#include "support/StoreTestSupport.h"

#include "store/CaptureSize.h"
#include "store/ChunkFileNames.h"
#include "store/Records.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelton;

TEST(ScaledCaptureSize, FitsDisplaysIntoTheMaximumResolution)
{
    struct Case
    {
        int maxW, maxH, w, h;
        double expectedW, expectedH;
    };
    const Case cases[] = {
        {1920, 1080, 2560, 1440, 1920, 1080}, // same aspect, scaled down
        {1920, 1080, 3024, 1964, 1662, 1080}, // height bound
        {1920, 1080, 1512, 982, 1512, 982},   // fits: unchanged, even odd sides stay
        {1920, 1080, 1511, 981, 1511, 981},
        {1920, 1080, 3441, 1440, 1918, 802},  // width just under 1920 in doubles, truncated, made even
        {1920, 1080, 1921, 1080, 1920, 1078}, // 1079.44 truncated to 1079, made even
        {1920, 1080, 0, 1080, 1920, 1080},    // no size: the maximum itself
        {1920, 1080, 2560, 0, 1920, 1080},
    };
    for (const Case &c : cases) {
        const QSizeF size = scaledCaptureSize(c.maxW, c.maxH, c.w, c.h);
        EXPECT_EQ(size.width(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ(size.height(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST(RecordTypes, DisplayInfoFromDisplayNamesItByItsID)
{
    const DisplayInfo display = DisplayInfo::fromDisplay(2, 1920, 1080);
    EXPECT_EQ(display.id, QStringLiteral("2"));
    EXPECT_EQ(display.name, QStringLiteral("Display 2"));
    EXPECT_EQ(DisplayInfo::fromJson(display.toJson()), display);
    QJsonObject missing = display.toJson();
    missing.remove(QStringLiteral("name"));
    EXPECT_FALSE(DisplayInfo::fromJson(missing));
    EXPECT_EQ(qHash(display), qHash(DisplayInfo::fromDisplay(2, 1920, 1080)));
}

TEST(RecordTypes, MeetingKindOnlyFromItsExactRawTexts)
{
    EXPECT_EQ(meetingKindFromRawValue(QStringLiteral("zoom")), MeetingKind::zoom);
    EXPECT_EQ(meetingKindFromRawValue(QStringLiteral("teams")), MeetingKind::teams);
    EXPECT_EQ(meetingKindFromRawValue(QStringLiteral("googleMeet")), MeetingKind::googleMeet);
    for (const char *text : {"Zoom", "googlemeet", "", " zoom"})
        EXPECT_FALSE(meetingKindFromRawValue(QLatin1String(text))) << text;
    EXPECT_EQ(rawValue(MeetingKind::googleMeet), QStringLiteral("googleMeet"));
}

TEST(RecordTypes, AbsentTitleDiffersFromEmptyTitle)
{
    const WindowEvent absent{1, test::utc(10, 0), std::nullopt, QStringLiteral("Editor"), std::nullopt};
    WindowEvent empty = absent;
    empty.windowTitle = QString();
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, absent);
}

TEST(RecordTypes, RecordingSegmentCodingRoundTripsAndRequiresEveryKey)
{
    RecordingSegment segment = test::makeRecording(test::utc(8, 0, 1), test::utc(8, 2, 1));
    segment.startTime = segment.startTime.addMSecs(250);
    EXPECT_EQ(RecordingSegment::fromJson(segment.toJson()), segment);
    QJsonObject withoutMediaType = segment.toJson();
    withoutMediaType.remove(QStringLiteral("mediaType"));
    EXPECT_FALSE(RecordingSegment::fromJson(withoutMediaType));
}

TEST(RecordTypes, RecordingIDsAreUpperCaseVersion4UUIDs)
{
    const QString id = RecordingSegment::makeID();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id.at(14), u'4');
}

TEST(RecordTypes, TranscriptCodingLeavesOutAbsentOptionals)
{
    Transcript transcript;
    transcript.recordingID = QStringLiteral("R");
    transcript.text = QStringLiteral("hello");
    transcript.createdAt = test::utc(9, 0);
    const QJsonObject json = transcript.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("id")));
    EXPECT_FALSE(json.contains(QStringLiteral("speakerLabel")));
    const auto decoded = Transcript::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->id);
    EXPECT_FALSE(decoded->speakerLabel);
    EXPECT_EQ(decoded->text, QStringLiteral("hello"));
}

TEST(ChunkFileNames, UseUTCWhateverTheLocalZone)
{
    test::TimeZoneOverride zone("Asia/Tokyo"); // east of UTC
    const QDateTime start(QDate(2025, 3, 3), QTime(14, 5, 9), Qt::UTC);
    EXPECT_EQ(formatFileTimestamp(start), QStringLiteral("20250303_140509"));
    EXPECT_EQ(screenChunkFileName(QStringLiteral("1"), start),
              QStringLiteral("chunk_20250303_140509_display1.mp4"));
    EXPECT_EQ(microphoneChunkFileName(start), QStringLiteral("audio_20250303_140509.m4a"));
    EXPECT_EQ(systemAudioChunkFileName(start), QStringLiteral("sys_audio_20250303_140509.m4a"));
    // 23:59:59 local time in Tokyo is 14:59:59 UTC the same day.
    const QDateTime lateLocal(QDate(2025, 3, 3), QTime(23, 59, 59), Qt::LocalTime);
    EXPECT_EQ(screenChunkFileName(QStringLiteral("2"), lateLocal),
              QStringLiteral("chunk_20250303_145959_display2.mp4"));
}
