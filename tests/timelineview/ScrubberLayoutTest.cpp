// The scrubber's blocks, gap markers, trimming and day markers.
#include "timeline/ScrubberLayout.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace quelton;

namespace {

const QDateTime S(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);

RecordingSegment row(double from, double to, const char *media = "video", const QString &id = {})
{
    RecordingSegment r;
    r.id = id.isEmpty() ? QStringLiteral("%1-%2").arg(from).arg(to) : id;
    r.startTime = S.addMSecs(qint64(from * 1000));
    r.endTime = S.addMSecs(qint64(to * 1000));
    r.mediaType = QString::fromLatin1(media);
    return r;
}

ScrubberLayout::Layout layout(const QList<RecordingSegment> &rows, double width = 3600,
                              double duration = 3600, const QSet<QString> &transcribed = {})
{
    return *ScrubberLayout::compute(rows, S, duration, width, transcribed);
}

} // namespace

TEST(ScrubberLayout, MergesRunsOfOneKindAndMarksPauses)
{
    EXPECT_FALSE(ScrubberLayout::compute({}, S, 3600, 1000, {}));
    EXPECT_TRUE(layout({row(-100, -50)}).blocks.isEmpty());              // all outside
    EXPECT_EQ(layout({row(-100, 0), row(3600, 3700)}).blocks.size(), 2); // touching the edges

    EXPECT_EQ(layout({row(0, 10), row(11, 20)}).blocks.size(), 1);
    const auto apart = layout({row(0, 10), row(11.5, 20)});
    EXPECT_EQ(apart.blocks.size(), 2);
    EXPECT_EQ(apart.gapMarkers.size(), 1); // only the first block's
    EXPECT_EQ(layout({row(0, 60), row(10, 90)}).blocks.first().endTime,
              S.addSecs(90)); // overlapping displays
    EXPECT_EQ(layout({row(0, 10), row(10, 20, "audio"), row(20, 30)}).blocks.size(), 3);

    const auto sixty = layout({row(0, 10), row(70, 80, "audio")});
    EXPECT_EQ(sixty.gapMarkers.size(), 1);
    const auto sixtyOne = layout({row(0, 10), row(71, 80, "audio")});
    ASSERT_EQ(sixtyOne.gapMarkers.size(), 2);
    EXPECT_DOUBLE_EQ(sixtyOne.gapMarkers[1].x, 71);

    const auto tiny = layout({row(5, 5.001)});
    EXPECT_DOUBLE_EQ(tiny.blocks.first().width, 1.0);

    const auto transcript =
        layout({row(0, 10, "audio", QStringLiteral("a")), row(10, 20, "audio", QStringLiteral("b"))}, 3600,
               3600, {QStringLiteral("b")});
    ASSERT_EQ(transcript.blocks.size(), 1);
    EXPECT_TRUE(transcript.blocks.first().hasTranscript);
}

TEST(ScrubberLayout, TrimsBlocksFarOutsideTheAxis)
{
    // Width 1000 over 1000 s: one point per second.
    const auto left = layout({row(-5000, 100)}, 1000, 1000);
    ASSERT_EQ(left.blocks.size(), 1);
    EXPECT_DOUBLE_EQ(left.blocks.first().start, -2000);
    EXPECT_DOUBLE_EQ(left.blocks.first().width, 2100);
    EXPECT_EQ(left.gapMarkers.first().x, -5000); // markers are not trimmed
    const auto right = layout({row(10, 1000 + 10000)}, 1000, 1000);
    EXPECT_DOUBLE_EQ(right.blocks.first().width, 1000 + 1990);
}

TEST(ScrubberLayout, DayMarkersFollowTheCalendar)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDateTime midnight(QDate(2026, 3, 29), QTime(0, 0));
    auto markers = ScrubberLayout::midnightMarkers(midnight, 86400 * 2, 0.01);
    ASSERT_EQ(markers.size(), 3); // 29th, 30th (23 h later) and 31st (47 h)
    EXPECT_DOUBLE_EQ(markers[0].x, 0);
    // The short day: the next midnight 23 hours later.
    EXPECT_DOUBLE_EQ(markers[1].x, 23 * 3600 * 0.01);
    const auto ending = ScrubberLayout::midnightMarkers(midnight.addSecs(-3600), 3600, 1);
    ASSERT_EQ(ending.size(), 1);
    EXPECT_DOUBLE_EQ(ending[0].x, 3600);
    EXPECT_EQ(ScrubberLayout::timeLabel(QDateTime(QDate(2026, 12, 18), QTime(9, 0)), 90, 1),
              QStringLiteral("09:01:30"));
}

TEST(ScrubberLayout, WindowEventBarsAreClippedToTheStrip)
{
    const auto event = [](double from, std::optional<double> to, const char *app) {
        WindowEvent e;
        e.startTime = S.addMSecs(qint64(from * 1000));
        if (to)
            e.endTime = S.addMSecs(qint64(*to * 1000));
        e.appName = QString::fromLatin1(app);
        return e;
    };
    const QDateTime now = S.addSecs(500);
    const struct
    {
        const char *name;
        WindowEvent event;
        QList<WindowEventBar> bars; // strip 1000 points wide, 2 points a second
    } cases[] = {
        {"inside", event(10, 20, "a"), {{20, 20, QStringLiteral("a")}}},
        {"begins before the strip", event(-100, 5, "a"), {{0, 10, QStringLiteral("a")}}},
        {"ends after the strip", event(450, 900, "a"), {{900, 100, QStringLiteral("a")}}},
        {"open: lasts until now", event(400, std::nullopt, "b"), {{800, 200, QStringLiteral("b")}}},
        {"shorter than a point", event(30, 30.1, "a"), {{60, 1, QStringLiteral("a")}}},
        {"wholly before", event(-50, -1, "a"), {}},
        {"wholly after", event(501, 600, "a"), {}},
        {"ends before it starts", event(40, 30, "a"), {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ScrubberLayout::windowEventBars({test.event}, S, 2, 1000, now), test.bars);
    }
    // An open event that began after `now` (a clock set back) draws nothing.
    EXPECT_TRUE(ScrubberLayout::windowEventBars({event(200, std::nullopt, "a")}, S, 2, 1000, S.addSecs(100))
                    .isEmpty());
}

TEST(ScrubberLayout, MeetingsOverAVideoBlock)
{
    // A block of 600 s drawn 120 points wide from x = 100.
    VisualBlock block;
    block.start = 100;
    block.width = 120;
    block.startTime = S;
    block.endTime = S.addSecs(600);
    block.isVideo = true;
    const auto meeting = [](MeetingKind kind, double from, std::optional<double> to) {
        MeetingSession m;
        m.id = 7;
        m.meetingKind = kind;
        m.startTime = S.addMSecs(qint64(from * 1000));
        if (to)
            m.endTime = S.addMSecs(qint64(*to * 1000));
        return m;
    };
    using Badge = MeetingOverlay::Badge;
    const QDateTime now = S.addSecs(300);
    const struct
    {
        const char *name;
        MeetingSession meeting;
        QList<MeetingOverlay> overlays;
    } cases[] = {
        {"Zoom over the whole block: full badge",
         meeting(MeetingKind::zoom, -60, 700),
         {{7, MeetingKind::zoom, 100, 120, Badge::full}}},
        {"Google Meet 80 points wide: compact badge",
         meeting(MeetingKind::googleMeet, 0, 400),
         {{7, MeetingKind::googleMeet, 100, 80, Badge::compact}}},
        {"15 points wide: no badge",
         meeting(MeetingKind::googleMeet, 100, 175),
         {{7, MeetingKind::googleMeet, 120, 15, Badge::none}}},
        {"starts inside, runs past the end",
         meeting(MeetingKind::teams, 300, 900),
         {{7, MeetingKind::teams, 160, 60, Badge::full}}},
        {"open: until now",
         meeting(MeetingKind::teams, 200, std::nullopt),
         {{7, MeetingKind::teams, 140, 20, Badge::compact}}},
        {"a moment: 1 point",
         meeting(MeetingKind::zoom, 50, 50.5),
         {{7, MeetingKind::zoom, 110, 1, Badge::none}}},
        {"ends at the block's start", meeting(MeetingKind::zoom, -100, 0), {}},
        {"starts at the block's end", meeting(MeetingKind::zoom, 600, 700), {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ScrubberLayout::meetingOverlays(block, {test.meeting}, now), test.overlays);
    }
    block.endTime = block.startTime; // no duration: no lane
    EXPECT_TRUE(
        ScrubberLayout::meetingOverlays(block, {meeting(MeetingKind::zoom, -60, 700)}, now).isEmpty());
}
