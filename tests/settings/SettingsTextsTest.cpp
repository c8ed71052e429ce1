// The texts and rules of the settings tabs that do not need a service.
#include "settings/SettingsTexts.h"
#include "settings/SettingsViewModel.h"
#include "settings/StorageTabViewModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quelton;

TEST(SettingsTexts, DisplayTextAndPlurals)
{
    EXPECT_EQ(settingstexts::displayText(std::nullopt), QStringLiteral("No display"));
    EXPECT_EQ(
        settingstexts::displayText(DisplayInfo{QStringLiteral("2"), QStringLiteral("Display 2"), 2560, 1440}),
        QStringLiteral("Display 2 (2560×1440)"));
    EXPECT_EQ(settingstexts::recordingCount(0), QStringLiteral("0 recordings"));
    EXPECT_EQ(settingstexts::recordingCount(1), QStringLiteral("1 recording"));
    EXPECT_EQ(settingstexts::recordingCount(12), QStringLiteral("12 recordings"));
}

TEST(SettingsTexts, CaptureParametersComeFromTheSettingsInForce)
{
    RecordingSettings defaults;
    EXPECT_EQ(settingstexts::frameRateText(defaults), QStringLiteral("1 fps"));
    EXPECT_EQ(settingstexts::resolutionText(defaults), QStringLiteral("1080p (max)"));
    EXPECT_EQ(settingstexts::codecText(defaults), QStringLiteral("H.265/HEVC"));
    EXPECT_EQ(settingstexts::chunkDurationText(defaults), QStringLiteral("2 minutes"));
    EXPECT_EQ(settingstexts::storageCapText(defaults), QStringLiteral("60 GB"));

    RecordingSettings custom;
    custom.frameRate = 2;
    custom.maxResolutionHeight = 720;
    custom.codec = VideoCodec::h264;
    custom.chunkDurationMinutes = 1;
    custom.storageCap = 20'000'000'000LL;
    EXPECT_EQ(settingstexts::frameRateText(custom), QStringLiteral("2 fps"));
    EXPECT_EQ(settingstexts::resolutionText(custom), QStringLiteral("720p (max)"));
    EXPECT_EQ(settingstexts::codecText(custom), QStringLiteral("H.264"));
    EXPECT_EQ(settingstexts::chunkDurationText(custom), QStringLiteral("1 minute"));
    EXPECT_EQ(settingstexts::storageCapText(custom), QStringLiteral("20 GB"));
}

TEST(SettingsTexts, TabSelection)
{
    struct Case
    {
        int selection;
        SettingsViewModel::Tab tab;
    } cases[] = {{0, SettingsViewModel::Tab::Recording},   {1, SettingsViewModel::Tab::Storage},
                 {2, SettingsViewModel::Tab::Permissions}, {3, SettingsViewModel::Tab::Models},
                 {-1, SettingsViewModel::Tab::Models},     {7, SettingsViewModel::Tab::Models}};
    for (const Case &c : cases)
        EXPECT_EQ(SettingsViewModel::tabFor(c.selection), c.tab) << c.selection;
    EXPECT_TRUE(SettingsViewModel::versionText().startsWith(u'v'));
}

TEST(StorageTexts, UsageBarAndPercentage)
{
    struct Case
    {
        double percent;
        const char *text;
        double fraction;
        QColor color;
    };
    const QColor green = StorageTabViewModel::usageColor(0);
    const QColor yellow = StorageTabViewModel::usageColor(70);
    const QColor red = StorageTabViewModel::usageColor(90);
    ASSERT_NE(green, yellow);
    ASSERT_NE(yellow, red);
    const Case cases[] = {
        {0, "0.0% used", 0.0, green},          {12.34, "12.3% used", 0.1234, green},
        {69.96, "70.0% used", 0.6996, green},  {70, "70.0% used", 0.70, yellow},
        {89.99, "90.0% used", 0.8999, yellow}, {90, "90.0% used", 0.90, red},
        {104.2, "104.2% used", 1.0, red},      {-3, "-3.0% used", 0.0, green},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(settingstexts::usedPercentText(c.percent), QString::fromUtf8(c.text)) << c.percent;
        EXPECT_NEAR(StorageTabViewModel::usageBarFraction(c.percent), c.fraction, 1e-9) << c.percent;
        EXPECT_EQ(StorageTabViewModel::usageColor(c.percent), c.color) << c.percent;
    }
    EXPECT_EQ(StorageTabViewModel::usageBarFraction(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(StorageTexts, DayPagesAndConfirmations)
{
    const std::pair<int, int> pages[] = {{-1, 1}, {0, 1},  {1, 1},  {20, 1},
                                         {21, 2}, {40, 2}, {41, 3}, {45, 3}};
    for (auto [days, count] : pages)
        EXPECT_EQ(StorageTabViewModel::dayPageCount(days), count) << days;

    const QDateTime day(QDate(2026, 3, 9), QTime(0, 0));
    const RecordingDaySummary one{day, 1};
    const RecordingDaySummary five{day, 5};
    EXPECT_EQ(StorageTabViewModel::dayDeleteButtonText(one), QStringLiteral("Delete 1 Recording"));
    EXPECT_EQ(StorageTabViewModel::dayDeleteButtonText(five), QStringLiteral("Delete 5 Recordings"));
    const QString message = StorageTabViewModel::dayDeleteMessage(one);
    EXPECT_TRUE(message.startsWith(QStringLiteral("This will permanently delete 1 recording from ")));
    EXPECT_TRUE(message.endsWith(QStringLiteral(". This action cannot be undone.")));
    EXPECT_TRUE(message.contains(settingstexts::dayText(day)));
}
