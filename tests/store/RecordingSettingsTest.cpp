#include "store/RecordingSettings.h"
#include "core/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace quelton;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

void storeDocument(const QByteArray &json)
{
    Preferences::instance().setValue(RecordingSettings::preferenceKey, json);
}

RecordingSettings loadQuietly(std::string *printed = nullptr)
{
    CaptureStdout();
    RecordingSettings settings = RecordingSettings::load();
    const std::string output = GetCapturedStdout();
    if (printed)
        *printed = output;
    return settings;
}

class RecordingSettingsTest : public testing::Test
{
protected:
    void SetUp() override { Preferences::instance().remove(RecordingSettings::preferenceKey); }
};

} // namespace

TEST_F(RecordingSettingsTest, MissingPreferenceGivesDefaults)
{
    std::string printed;
    const RecordingSettings settings = loadQuietly(&printed);
    EXPECT_EQ(printed, "📂 No saved settings found, using defaults\n");
    EXPECT_EQ(settings.frameRate, 1);
    EXPECT_EQ(settings.codec, VideoCodec::hevc);
    EXPECT_EQ(settings.storageCap, 60'000'000'000LL);
    EXPECT_FALSE(settings.targetDisplayID);
}

TEST_F(RecordingSettingsTest, DecodesKeyByKey)
{
    struct Case
    {
        const char *json;
        int frameRate;
        double diarizationThreshold;
        VideoCodec codec;
    };
    const Case cases[] = {
        {"{}", 1, 0.6, VideoCodec::hevc},
        {R"({"frameRate":2})", 2, 0.6, VideoCodec::hevc},
        {R"({"frameRate":null})", 1, 0.6, VideoCodec::hevc},
        {R"({"diarizationThreshold":1})", 1, 1.0, VideoCodec::hevc},
        {R"({"codec":"h264","unknownKey":[1,2]})", 1, 0.6, VideoCodec::h264},
    };
    for (const Case &c : cases) {
        storeDocument(c.json);
        std::string printed;
        const RecordingSettings settings = loadQuietly(&printed);
        EXPECT_EQ(printed, "✅ Settings loaded from UserDefaults\n") << c.json;
        EXPECT_EQ(settings.frameRate, c.frameRate) << c.json;
        EXPECT_EQ(settings.diarizationThreshold, c.diarizationThreshold) << c.json;
        EXPECT_EQ(settings.codec, c.codec) << c.json;
        EXPECT_EQ(settings.bitrate, 500000) << c.json;
    }
}

TEST_F(RecordingSettingsTest, AWrongTypeDiscardsTheWholeDocument)
{
    const char *cases[] = {
        R"({"bitrate":800000,"codec":"vp9"})",
        R"({"bitrate":800000,"frameRate":"2"})",
        R"({"bitrate":800000,"frameRate":2.5})",
        R"({"bitrate":800000,"frameRate":1e30})",
        R"({"bitrate":800000,"transcribeSystemAudio":1})",
        R"({"bitrate":800000,"transcriptionEngine":"cloud"})",
        "not json at all",
    };
    for (const char *json : cases) {
        storeDocument(json);
        std::string printed;
        const RecordingSettings settings = loadQuietly(&printed);
        EXPECT_EQ(printed.rfind("❌ Failed to decode settings: ", 0), 0u) << json << printed;
        EXPECT_NE(printed.find(". Using defaults.\n"), std::string::npos) << printed;
        EXPECT_EQ(settings.bitrate, 500000) << json; // the valid field is not used either
    }
    // The stored document is left alone.
    EXPECT_EQ(Preferences::instance().value(RecordingSettings::preferenceKey).toByteArray(),
              "not json at all");
}

TEST_F(RecordingSettingsTest, AFieldOutsideItsRangeTakesItsDefaultAndTheOthersKeepTheirs)
{
    struct Case
    {
        const char *json;
        const char *field;
    };
    const Case cases[] = {
        {R"({"frameRate":0})", "frameRate"},
        {R"({"chunkDurationMinutes":-1})", "chunkDurationMinutes"},
        {R"({"storageCap":0})", "storageCap"},
        {R"({"bitrate":-5})", "bitrate"},
        {R"({"maxResolutionWidth":1})", "maxResolutionWidth"},
        {R"({"maxResolutionHeight":0})", "maxResolutionHeight"},
        {R"({"diarizationThreshold":1.5})", "diarizationThreshold"},
        {R"({"dedupeThreshold":-0.1})", "dedupeThreshold"},
        {R"({"forceDedupeThreshold":2})", "forceDedupeThreshold"},
        {R"({"transcriptEchoThreshold":-1})", "transcriptEchoThreshold"},
        {R"({"diarizationMinSpeakers":4,"diarizationMaxSpeakers":3})", "diarizationMinSpeakers"},
    };
    const RecordingSettings defaults;
    for (const Case &c : cases) {
        // Every case also carries valid, non-default values that must survive.
        QJsonObject object = QJsonDocument::fromJson(c.json).object();
        object.insert(QStringLiteral("frameRate"), object.value(QStringLiteral("frameRate")).toInt(5));
        object.insert(QStringLiteral("targetDisplayID"), QStringLiteral("7"));
        if (!object.contains(QStringLiteral("bitrate")))
            object.insert(QStringLiteral("bitrate"), 900000);
        storeDocument(QJsonDocument(object).toJson(QJsonDocument::Compact));
        const RecordingSettings s = loadQuietly();
        EXPECT_EQ(s.targetDisplayID, QStringLiteral("7")) << c.json;
        const QString field = QLatin1String(c.field);
        EXPECT_EQ(s.frameRate, field == QLatin1String("frameRate") ? defaults.frameRate : 5) << c.json;
        EXPECT_EQ(s.bitrate, field == QLatin1String("bitrate") ? defaults.bitrate : 900000) << c.json;
        EXPECT_GE(s.maxResolutionWidth, 2);
        EXPECT_GE(s.maxResolutionHeight, 2);
        EXPECT_GT(s.chunkDurationMinutes, 0);
        EXPECT_GT(s.storageCap, 0);
        EXPECT_LE(s.diarizationMinSpeakers, s.diarizationMaxSpeakers);
        for (double threshold :
             {s.diarizationThreshold, s.dedupeThreshold, s.forceDedupeThreshold, s.transcriptEchoThreshold}) {
            EXPECT_GE(threshold, 0.0) << c.json;
            EXPECT_LE(threshold, 1.0) << c.json;
        }
    }
    // The stored maximum is kept when only the minimum was wrong.
    storeDocument(R"({"diarizationMinSpeakers":4,"diarizationMaxSpeakers":3})");
    const RecordingSettings speakers = loadQuietly();
    EXPECT_EQ(speakers.diarizationMinSpeakers, 1);
    EXPECT_EQ(speakers.diarizationMaxSpeakers, 3);
}

TEST_F(RecordingSettingsTest, SaveAndLoadKeepEveryField)
{
    RecordingSettings settings;
    settings.frameRate = 3;
    settings.maxResolutionWidth = 2560;
    settings.maxResolutionHeight = 1440;
    settings.codec = VideoCodec::h264;
    settings.bitrate = 1'000'000;
    settings.chunkDurationMinutes = 5;
    settings.storageCap = 123'456'789'012LL;
    settings.targetDisplayID = QStringLiteral("42");
    settings.transcribeSystemAudio = false;
    settings.diarizeSystemAudio = false;
    settings.diarizationMinSpeakers = 2;
    settings.diarizationMaxSpeakers = 4;
    settings.diarizationThreshold = 0.7;
    settings.diarizationLatency = 1.5;
    settings.transcriptLatency = 3.25;
    settings.dedupeThreshold = 0.3;
    settings.forceDedupeThreshold = 0.2;
    settings.transcriptEchoThreshold = 0.5;
    CaptureStdout();
    settings.save();
    EXPECT_EQ(GetCapturedStdout(), "💾 Settings saved\n");
    // Stored as bytes, compact, keys in table order.
    const QVariant stored = Preferences::instance().value(RecordingSettings::preferenceKey);
    const QByteArray json = stored.toByteArray();
    EXPECT_TRUE(json.startsWith(R"({"frameRate":3,"maxResolutionWidth":2560,)")) << json.constData();
    EXPECT_TRUE(json.endsWith(R"("transcriptEchoThreshold":0.5})")) << json.constData();

    const RecordingSettings loaded = loadQuietly();
    EXPECT_EQ(loaded.frameRate, 3);
    EXPECT_EQ(loaded.maxResolutionWidth, 2560);
    EXPECT_EQ(loaded.maxResolutionHeight, 1440);
    EXPECT_EQ(loaded.codec, VideoCodec::h264);
    EXPECT_EQ(loaded.bitrate, 1'000'000);
    EXPECT_EQ(loaded.chunkDurationMinutes, 5);
    EXPECT_EQ(loaded.storageCap, 123'456'789'012LL);
    EXPECT_EQ(loaded.targetDisplayID, QStringLiteral("42"));
    EXPECT_FALSE(loaded.transcribeSystemAudio);
    EXPECT_FALSE(loaded.diarizeSystemAudio);
    EXPECT_EQ(loaded.diarizationMinSpeakers, 2);
    EXPECT_EQ(loaded.diarizationMaxSpeakers, 4);
    EXPECT_EQ(loaded.diarizationThreshold, 0.7);
    EXPECT_EQ(loaded.diarizationLatency, 1.5);
    EXPECT_EQ(loaded.transcriptLatency, 3.25);
    EXPECT_EQ(loaded.dedupeThreshold, 0.3);
    EXPECT_EQ(loaded.forceDedupeThreshold, 0.2);
    EXPECT_EQ(loaded.transcriptEchoThreshold, 0.5);
}

TEST_F(RecordingSettingsTest, AbsentTargetDisplayWritesNoKey)
{
    RecordingSettings settings;
    const QByteArray json = settings.toJson().value();
    EXPECT_FALSE(json.contains("targetDisplayID"));
    EXPECT_TRUE(json.contains(R"("codec":"hevc")"));
    EXPECT_FALSE(RecordingSettings::fromJson(json)->targetDisplayID);
}

TEST_F(RecordingSettingsTest, ANonFiniteNumberIsNotSaved)
{
    RecordingSettings previous;
    previous.frameRate = 4;
    CaptureStdout();
    previous.save();
    RecordingSettings broken;
    broken.diarizationThreshold = std::numeric_limits<double>::infinity();
    broken.save();
    EXPECT_EQ(GetCapturedStdout(), "💾 Settings saved\n"); // only the first save printed
    EXPECT_EQ(loadQuietly().frameRate, 4);
}

TEST(RecordingSettingsEnums, RawTexts)
{
    EXPECT_EQ(videoCodecFromRawValue(QStringLiteral("h264")), VideoCodec::h264);
    EXPECT_FALSE(videoCodecFromRawValue(QStringLiteral("H264")));
    EXPECT_EQ(rawValue(TranscriptionEngine::onDevice), rawValue(DiarizationEngine::onDevice));
    EXPECT_EQ(allTranscriptionEngines().size(), 1);
    EXPECT_EQ(transcriptionEngineFromRawValue(rawValue(TranscriptionEngine::onDevice)),
              TranscriptionEngine::onDevice);
    EXPECT_FALSE(diarizationEngineFromRawValue(QStringLiteral("cloud")));
}
