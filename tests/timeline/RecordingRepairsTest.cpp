// The repairs of old rows that need no file, the file resolution inside the
// recordings folder, and the composition layout with its axis mappings.
#include "support/TestSupport.h"

#include "timeline/CompositionLayout.h"
#include "timeline/RecordingRepairs.h"
#include "timeline/SegmentFileResolver.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

const QDateTime kBase = QDateTime(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());

RecordingSegment row(const QString &id, double start, double end,
                     const QString &type = QStringLiteral("video"),
                     const QString &display = QStringLiteral("1"))
{
    RecordingSegment r;
    r.id = id;
    r.displayID = display;
    r.startTime = kBase.addMSecs(qint64(start * 1000));
    r.endTime = kBase.addMSecs(qint64(end * 1000));
    r.mediaType = type;
    r.filePath = id + (type == QLatin1String("audio") ? QStringLiteral(".m4a") : QStringLiteral(".mp4"));
    return r;
}

QStringList spans(const QList<RecordingSegment> &rows)
{
    QStringList out;
    for (const RecordingSegment &r : rows) {
        out.append(QStringLiteral("%1 %2-%3")
                       .arg(r.id)
                       .arg(kBase.msecsTo(r.startTime) / 1000.0)
                       .arg(kBase.msecsTo(r.endTime) / 1000.0));
    }
    return out;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

TEST(RecordingRepairs, OldRowsAreRepairedAsATableSays)
{
    struct Case
    {
        const char *name;
        QList<RecordingSegment> rows;
        QStringList expected;
    };
    const Case cases[] = {
        {"duplicate starts keep the longest, first on equal ends",
         {row("A", 0, 10), row("B", 0.2, 30), row("C", 0.1, 20), row("M", 0, 60, "audio", "microphone")},
         {"B 0.2-30", "M 0-60"}},
        {"equal ends keep the first seen", {row("A", 0, 10), row("B", 0.1, 10)}, {"A 0-10"}},
        {"different displays are not duplicates, but overlap",
         {row("A", 0, 10, "video", "1"), row("B", 0, 10, "video", "2")},
         {"B 0-10"}},
        {"overlaps trim each row at the next start",
         {row("A", 0, 100), row("B", 10, 20), row("C", 15, 30)},
         {"A 0-10", "B 10-15", "C 15-30"}},
        {"only the next row is looked at",
         {row("A", 0, 100), row("B", 10, 20), row("C", 50, 60)},
         {"A 0-10", "B 10-20", "C 50-60"}},
        {"a short row goes once there are two video rows", {row("A", 0, 0.05), row("B", 5, 10)}, {"B 5-10"}},
        {"a lone short row stays", {row("A", 0, 0.05)}, {"A 0-0.05"}},
        {"audio rows pass unchanged and in place",
         {row("S", 0, 60, "audio", "system_audio"), row("A", 0, 100), row("M", 1, 2, "audio", "microphone"),
          row("B", 10, 20)},
         {"S 0-60", "A 0-10", "M 1-2", "B 10-20"}},
        {"an empty list", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto repaired =
            RecordingRepairs::dropZeroLengthOverlaps(RecordingRepairs::dropDuplicateVideoStarts(c.rows));
        EXPECT_EQ(spans(repaired), c.expected);
    }
}

TEST(RecordingRepairs, MediaClassesFollowTheTypeText)
{
    EXPECT_TRUE(RecordingRepairs::isAudioRow(row("a", 0, 1, "AUDIO")));
    EXPECT_FALSE(RecordingRepairs::isAudioRow(row("v", 0, 1, "video")));
    EXPECT_TRUE(RecordingRepairs::isVideoClass(row("s", 0, 1, "Screen")));
    EXPECT_TRUE(RecordingRepairs::isVideoClass(row("c", 0, 1, "camera")));
    EXPECT_FALSE(RecordingRepairs::isVideoClass(row("w", 0, 1, "webcamera")));
}

TEST(SegmentFileResolver, FindsFilesOnlyInsideTheRecordingsFolder)
{
    const QString root = test::scratchDir();
    const QString folder = root + QStringLiteral("/recordings");
    const QString outside = root + QStringLiteral("/elsewhere/secret.mp4");
    touch(folder + QStringLiteral("/audio_1.m4a"));
    touch(folder + QStringLiteral("/chunk_abs.mp4"));
    touch(folder + QStringLiteral("/2026/03/04/chunk_start.mp4"));
    touch(folder + QStringLiteral("/2026/03/05/chunk_end.mp4"));
    touch(folder + QStringLiteral("/2026/04/01/chunk_now.mp4"));
    touch(folder + QStringLiteral("/sub/nested.mp4"));
    touch(outside);
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/link_out.mp4")));
    const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), QTimeZone::utc());

    struct Case
    {
        QString stored;
        double startHour; // from 2026-03-04 10:00 UTC
        double endHour;
        QString expected; // relative to the folder; empty: not found
    };
    const Case cases[] = {
        {QStringLiteral("audio_1.m4a"), 0, 1, QStringLiteral("audio_1.m4a")},
        {folder + QStringLiteral("/chunk_abs.mp4"), 0, 1, QStringLiteral("chunk_abs.mp4")},
        {QStringLiteral("/gone/chunk_start.mp4"), 0, 1, QStringLiteral("2026/03/04/chunk_start.mp4")},
        {QStringLiteral("chunk_end.mp4"), 13, 14.5, QStringLiteral("2026/03/05/chunk_end.mp4")},
        {QStringLiteral("chunk_now.mp4"), 0, 1, QStringLiteral("2026/04/01/chunk_now.mp4")},
        {QStringLiteral("sub/nested.mp4"), 0, 1, QStringLiteral("sub/nested.mp4")},
        {outside, 0, 1, {}},                                   // exists, but outside
        {QStringLiteral("../elsewhere/secret.mp4"), 0, 1, {}}, // climbs out
        {QStringLiteral("link_out.mp4"), 0, 1, {}},            // a link pointing out
        {QStringLiteral("nowhere.mp4"), 0, 1, {}},
        {QString(), 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        RecordingSegment segment = row(QStringLiteral("x"), c.startHour * 3600, c.endHour * 3600);
        segment.filePath = c.stored;
        const auto found = SegmentFileResolver::resolve(segment, now, folder);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(found.has_value()) << found.value_or(QString()).toStdString();
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(QFileInfo(*found).canonicalFilePath(),
                      QFileInfo(folder + QLatin1Char('/') + c.expected).canonicalFilePath());
        }
    }
}

TEST(CompositionLayout, RunsAreLaidBackToBackOverTenThousandUnits)
{
    const QDateTime selection = kBase.addSecs(60);
    // Two runs: 0-60 and 60.5-120 joined (pause within 1 s); 122-180 apart.
    const QList<RecordingSegment> rows = {row("A", 0, 60), row("B", 60.5, 120), row("C", 122, 180),
                                          row("M", 0, 60, "audio", "microphone")};
    const auto layout = CompositionLayout::compute(selection, rows);
    ASSERT_TRUE(layout.has_value());
    EXPECT_NEAR(layout->scale, 10000.0 / 178.0, 1e-9);
    ASSERT_EQ(layout->blocks.size(), 4);
    // Sorted by start, equal starts in list order: A, M, B, C.
    EXPECT_EQ(layout->blocks[0].recordingID, QStringLiteral("A"));
    EXPECT_EQ(layout->blocks[1].recordingID, QStringLiteral("M"));
    EXPECT_FALSE(layout->blocks[1].isVideo);
    EXPECT_NEAR(layout->blocks[0].start, 0, 1e-9);
    EXPECT_NEAR(layout->blocks[1].start, layout->blocks[0].start, 1e-9);
    EXPECT_NEAR(layout->blocks[2].start, 60.5 * layout->scale, 1e-6);
    EXPECT_NEAR(layout->blocks[3].start, 120 * layout->scale, 1e-6); // the 2 s pause is cut out
    EXPECT_NEAR(layout->blocks[3].end(), 10000, 1e-6);

    // A date in the pause maps to the end of the block that started last before it.
    EXPECT_NEAR(CompositionLayout::mapDateToCompositionTime(layout->blocks, kBase.addSecs(121)),
                layout->blocks[2].end(), 1e-6);
    EXPECT_NEAR(CompositionLayout::mapDateToCompositionTime(layout->blocks, kBase.addSecs(-5)), 0, 1e-9);
    EXPECT_NEAR(CompositionLayout::mapDateToCompositionTime(layout->blocks, kBase.addSecs(150)),
                150 * layout->scale - 2 * layout->scale, 1e-6);
    EXPECT_EQ(CompositionLayout::mapDateToCompositionTime({}, kBase), 0);

    EXPECT_FALSE(CompositionLayout::compute(kBase.addSecs(3600 + 180), rows).has_value()); // only touches
    EXPECT_TRUE(CompositionLayout::compute(kBase.addSecs(3600 + 179), rows).has_value());
    const auto zero = CompositionLayout::compute(kBase, {row("Z", 0, 0), row("Y", 5, 5)});
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->scale, 100);
    EXPECT_EQ(zero->blocks[1].width, 1.0);
}

TEST(CompositionLayout, ScrubberPositionsMapToDates)
{
    VisualBlock a;
    a.start = 10;
    a.width = 100;
    a.startTime = kBase;
    a.endTime = kBase.addSecs(100);
    VisualBlock b = a;
    b.start = 200;
    b.startTime = kBase.addSecs(300);
    b.endTime = kBase.addSecs(400);
    const QList<VisualBlock> blocks{a, b};
    EXPECT_FALSE(CompositionLayout::mapScrubberXToDate({}, 5).has_value());
    EXPECT_EQ(CompositionLayout::mapScrubberXToDate(blocks, 60), kBase.addSecs(50));
    EXPECT_EQ(CompositionLayout::mapScrubberXToDate(blocks, -30), kBase); // before the first
    EXPECT_EQ(CompositionLayout::mapScrubberXToDate(blocks, 150),
              kBase.addSecs(400)); // a pause: the last end
    EXPECT_EQ(CompositionLayout::mapScrubberXToDate(blocks, 5000), kBase.addSecs(400));
}
