// One chunk through the whole pipeline: diarization work file, recognition,
// word rows with speaker labels, microphone dedupe, the save and the
// announcement, on a real database with PocketSphinx.
#include "SpeechFixtures.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "transcription/AudioTranscriptionService.h"
#include "transcription/SpeakerDiarizationService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QString kSentence = QStringLiteral("the weather today is sunny and warm");
const QString kOther = QStringLiteral("we will meet at the office tomorrow morning");

struct Fixtures
{
    QString sentence; // kSentence, awb voice, ~3 s
    QString other;    // kOther, rms voice
};

const Fixtures &fixtures()
{
    static const Fixtures made = [] {
        const QString dir = scratchDir();
        return Fixtures{speakToChunk(kSentence, QStringLiteral("awb"), dir + QStringLiteral("/sentence.m4a")),
                        speakToChunk(kOther, QStringLiteral("rms"), dir + QStringLiteral("/other.m4a"))};
    }();
    return made;
}

QString joinedText(const QList<Transcript> &rows)
{
    QStringList words;
    for (const Transcript &row : rows)
        words.append(row.text);
    return words.join(QLatin1Char(' '));
}

class TranscriptionPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db = std::make_unique<DatabaseManager>(scratchDir() + QStringLiteral("/db.sqlite3"));
        await(db->openDatabase());
        service = std::make_unique<AudioTranscriptionService>(db.get(), RecordingSettings{});
        diarizer = std::make_shared<ScriptedDiarizer>(
            QList<DiarizedTurn>{{QStringLiteral("0"), 0.0f, 1.6f}, {QStringLiteral("1"), 1.6f, 10.0f}});
        service->diarizationService()->setModelLoader([d = diarizer] { return d; });
        connection = QObject::connect(
            &EventBus::instance(), &EventBus::posted, [this](const QString &name, const QVariantMap &info) {
                if (name == events::TranscriptionUpdated)
                    announced.append(info.value(QStringLiteral("recordingID")).toString());
            });
    }
    void TearDown() override { QObject::disconnect(connection); }

    QString addRecording(const QString &displayID, const QString &path)
    {
        RecordingSegment row;
        row.id = RecordingSegment::makeID();
        row.displayID = displayID;
        row.startTime = QDateTime::currentDateTimeUtc();
        row.endTime = row.startTime.addSecs(5);
        row.filePath = QFileInfo(path).fileName();
        row.codec = QStringLiteral("aac");
        row.mediaType = QStringLiteral("audio");
        await(db->insertRecording(row));
        return row.id;
    }

    ChunkTranscriptionRequest request(const QString &path, const QString &id, const QString &source)
    {
        ChunkTranscriptionRequest r;
        r.audioURL = path;
        r.recordingID = id;
        r.sourceLabel = source;
        r.waitForReference = false;
        r.diarize = source == QStringLiteral("System");
        return r;
    }

    TranscriptionOutcome transcribe(ChunkTranscriptionRequest r)
    {
        return QCoro::waitFor(service->transcribeChunk(std::move(r)));
    }

    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<AudioTranscriptionService> service;
    std::shared_ptr<ScriptedDiarizer> diarizer;
    QStringList announced;
    QMetaObject::Connection connection;
};

} // namespace

TEST_F(TranscriptionPipeline, ChunkBeforeStartUpIsLeftAlone)
{
    const QString id = addRecording(QStringLiteral("system_audio"), fixtures().sentence);
    EXPECT_EQ(transcribe(request(fixtures().sentence, id, QStringLiteral("System"))),
              TranscriptionOutcome::NotReady);
    EXPECT_FALSE(service->isTranscribing());
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_TRUE(await(db->fetchTranscripts(id)).isEmpty());
}

TEST_F(TranscriptionPipeline, SystemChunkGetsWordsWithGuestLabels)
{
    QCoro::waitFor(service->prepare());
    ASSERT_TRUE(service->isReady());
    EXPECT_EQ(service->recognizerName(), QStringLiteral("PocketSphinx"));
    ASSERT_TRUE(service->diarizationService()->isModelReady());

    const QString id = addRecording(QStringLiteral("system_audio"), fixtures().sentence);
    ChunkTranscriptionRequest r = request(fixtures().sentence, id, QStringLiteral("System"));
    r.minSpeakers = 2;
    r.maxSpeakers = 4;
    r.diarizationThreshold = 0.7;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);

    const QList<Transcript> rows = await(db->fetchTranscripts(id));
    EXPECT_LE(wordErrorRate(kSentence, joinedText(rows)), 0.2) << joinedText(rows).toStdString();
    QSet<QString> labels;
    for (const Transcript &row : rows) {
        labels.insert(row.speakerLabel.value_or(QString()));
        EXPECT_EQ(row.speakerLabel, row.endOffset <= 1.6 ? QStringLiteral("Guest 1") : row.speakerLabel);
    }
    EXPECT_EQ(labels, (QSet<QString>{QStringLiteral("Guest 1"), QStringLiteral("Guest 2")}));
    EXPECT_EQ(announced, QStringList{id});
    EXPECT_FALSE(service->isTranscribing());
    EXPECT_EQ(service->progress(), 1.0);

    // The diarizer got a 16 kHz mono work file that is gone afterwards, and
    // the configuration asked for.
    EXPECT_TRUE(diarizer->lastWasSpeechWav());
    EXPECT_TRUE(diarizer->lastPath().endsWith(QStringLiteral("sentence_diarize.wav")));
    EXPECT_FALSE(QFile::exists(diarizer->lastPath()));
    EXPECT_TRUE(QDir(AppPaths::diarizationFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(diarizer->lastConfig().minSpeakers, 2);
    EXPECT_EQ(diarizer->lastConfig().maxSpeakers, 4);
    EXPECT_DOUBLE_EQ(diarizer->lastConfig().clusteringThreshold, 0.7);
}

TEST_F(TranscriptionPipeline, MicrophoneRepeatingTheSystemAudioLosesItsRows)
{
    QCoro::waitFor(service->prepare());
    const QString sys = addRecording(QStringLiteral("system_audio"), fixtures().sentence);
    ASSERT_EQ(transcribe(request(fixtures().sentence, sys, QStringLiteral("System"))),
              TranscriptionOutcome::Saved);

    // The same speech heard by the microphone: every bucket repeats.
    const QString echo = addRecording(QStringLiteral("microphone"), fixtures().sentence);
    ChunkTranscriptionRequest r = request(fixtures().sentence, echo, QStringLiteral("Mic"));
    r.referenceRecordingID = sys;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    EXPECT_TRUE(await(db->fetchTranscripts(echo)).isEmpty());
    EXPECT_EQ(announced.last(), echo); // announced even with nothing saved

    // Other words keep their rows, except where the echo check dropped the
    // sound, even though a reference exists.
    const QString own = addRecording(QStringLiteral("microphone"), fixtures().other);
    r = request(fixtures().other, own, QStringLiteral("Mic"));
    r.referenceRecordingID = sys;
    r.droppedWindows = QSet<int>{0, 1};
    r.droppedWindowSeconds = 1.0;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    const QList<Transcript> rows = await(db->fetchTranscripts(own));
    ASSERT_FALSE(rows.isEmpty());
    for (const Transcript &row : rows) {
        EXPECT_GE(row.startOffset, 2.0);
        EXPECT_EQ(row.speakerLabel, QStringLiteral("Mic"));
    }
}

TEST_F(TranscriptionPipeline, ReTranscriptionReplacesTheRecordingsRows)
{
    QCoro::waitFor(service->prepare());
    const QString id = addRecording(QStringLiteral("microphone"), fixtures().other);
    Transcript stale;
    stale.recordingID = id;
    stale.text = QStringLiteral("stale");
    stale.createdAt = QDateTime::currentDateTimeUtc();
    await(db->insertTranscripts({stale, stale}));

    ChunkTranscriptionRequest r = request(fixtures().other, id, QStringLiteral("Mic"));
    r.replaceExisting = true;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    const QList<Transcript> rows = await(db->fetchTranscripts(id));
    EXPECT_LE(wordErrorRate(kOther, joinedText(rows)), 0.2) << joinedText(rows).toStdString();
}

TEST_F(TranscriptionPipeline, DamagedFileIsUndecodableAndLeavesNoWorkFile)
{
    QCoro::waitFor(service->prepare());
    const QString path = scratchDir() + QStringLiteral("/sys_audio_damaged.m4a");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, '\x17'));
    file.close();
    const QString id = addRecording(QStringLiteral("system_audio"), path);
    EXPECT_EQ(transcribe(request(path, id, QStringLiteral("System"))), TranscriptionOutcome::Undecodable);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(service->isTranscribing());
    EXPECT_TRUE(QDir(AppPaths::diarizationFolder()).entryList(QDir::Files).isEmpty());
}

TEST(DiarizationWorkFile, NamesAndConversion)
{
    EXPECT_EQ(SpeakerDiarizationService::workFileName(QStringLiteral("/x/sys_audio_20250101_120000.m4a")),
              QStringLiteral("sys_audio_20250101_120000_diarize.wav"));
    EXPECT_EQ(SpeakerDiarizationService::workFileName(QStringLiteral("/x/a.b.m4a")),
              QStringLiteral("a.b_diarize.wav"));

    const QString folder = scratchDir() + QStringLiteral("/work");
    // A WAV file (any letter case) is used in place.
    const QString wav = speakToWav(kOther, QStringLiteral("rms"), scratchDir() + QStringLiteral("/in.WAV"));
    EXPECT_EQ(SpeakerDiarizationService::convertToDiarizationWAV(wav, folder), wav);
    EXPECT_FALSE(QDir(folder).exists());

    // A chunk becomes 16 kHz mono 16-bit PCM of the same length; a second
    // conversion replaces the first.
    const QString out = SpeakerDiarizationService::convertToDiarizationWAV(fixtures().other, folder);
    SpeakerDiarizationService::convertToDiarizationWAV(fixtures().other, folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("other_diarize.wav")});
    ScriptedDiarizer probe({});
    probe.process(out, DiarizerConfig{}, CancelToken());
    EXPECT_TRUE(probe.lastWasSpeechWav());
    EXPECT_NEAR(double(QFileInfo(out).size() - 44), double(QFileInfo(wav).size() - 44), 16000.0 * 2 * 0.05);
}

TEST_F(TranscriptionPipeline, SummaryNamesTheEnginesAndWhatWasDropped)
{
    QCoro::waitFor(service->prepare());
    setDiagnosticsLoggingEnabled(true);
    flushDebugLog();
    const qint64 logStart = QFileInfo(AppPaths::logFilePath()).size();
    const auto logText = [&] {
        flushDebugLog();
        QFile file(AppPaths::logFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(logStart);
        return QString::fromUtf8(file.readAll());
    };

    // Diarization asked for a microphone chunk: skipped, every row "Mic".
    const QString mic = addRecording(QStringLiteral("microphone"), fixtures().other);
    ChunkTranscriptionRequest r = request(fixtures().other, mic, QStringLiteral("Mic"));
    r.diarize = true;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("- Speaker Engine: Quelt Speech (Pyannote) (Skipped for Mic)")));
    EXPECT_TRUE(diarizer->lastPath().isEmpty());

    // System audio without diarization: "Disabled", rows labelled "System".
    const QString sys = addRecording(QStringLiteral("system_audio"), fixtures().sentence);
    r = request(fixtures().sentence, sys, QStringLiteral("System"));
    r.diarize = false;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    EXPECT_TRUE(logText().contains(QStringLiteral("- Speaker Engine: Disabled")));
    for (const Transcript &row : await(db->fetchTranscripts(sys)))
        EXPECT_EQ(row.speakerLabel, QStringLiteral("System"));

    // Every word in a dropped window: nothing saved, said so, still announced.
    const QString dropped = addRecording(QStringLiteral("microphone"), fixtures().other);
    r = request(fixtures().other, dropped, QStringLiteral("Mic"));
    r.droppedWindows = QSet<int>{0, 1, 2, 3, 4, 5};
    r.droppedWindowSeconds = 1.0;
    ASSERT_EQ(transcribe(r), TranscriptionOutcome::Saved);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("- Words: 0 (All dropped by dedupe)")));
    EXPECT_TRUE(log.contains(QStringLiteral("  (No speech detected or deduplicated)")));
    EXPECT_TRUE(log.contains(QStringLiteral("ℹ️ Transcription produced no speech for ") + dropped));
    EXPECT_EQ(announced.last(), dropped);
    setDiagnosticsLoggingEnabled(false);
}
