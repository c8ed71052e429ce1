// The transcript jobs over stored audio, on chunk files of synthetic speech:
// the launch catch-up after a restart and the re-index, each with the
// transcription running for real (PocketSphinx) and a scripted diarizer.
#include "SpeechFixtures.h"
#include "recording/EngineTestSupport.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "store/DatabaseManager.h"
#include "transcription/AudioTranscriptionService.h"
#include "transcription/SpeakerDiarizationService.h"

#include <QDir>
#include <QFile>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quelton;
using namespace quelton::test;

namespace {

const QString kSystemWords = QStringLiteral("the weather today is sunny and warm");
const QString kMicWords = QStringLiteral("we will meet at the office tomorrow morning");
constexpr double kStart = 1'750'000'000;
constexpr auto kJobTimeout = std::chrono::seconds(90);

enum class Recognizer
{
    real,
    none,
};

// A manager whose launch pipeline (and so its catch-up) has run.
std::unique_ptr<RecordingManager> launch(Recognizer recognizer, RecordingSettings settings = {})
{
    auto manager = std::make_unique<RecordingManager>(settings);
    AudioTranscriptionService *service = manager->transcriptionService();
    if (recognizer == Recognizer::none)
        service->setRecognizerLoader(
            []() -> std::unique_ptr<SpeechRecognizer> { throw std::runtime_error("no recognizer here"); });
    auto diarizer =
        std::make_shared<ScriptedDiarizer>(QList<DiarizedTurn>{{QStringLiteral("7"), 0.0f, 60.0f}});
    service->diarizationService()->setModelLoader([diarizer] { return diarizer; });
    await(manager->launchPipeline(), kJobTimeout);
    return manager;
}

QString speech(const QString &words, const QString &voice, const QString &name)
{
    return speakToChunk(words, voice, QDir(AppPaths::recordingsFolder()).filePath(name));
}

QList<Transcript> transcriptsOf(RecordingManager &manager, const QString &id)
{
    return await(manager.databaseManager()->fetchTranscripts(id));
}

QString joined(const QList<Transcript> &rows)
{
    QStringList words;
    for (const Transcript &row : rows)
        words.append(row.text);
    return words.join(QLatin1Char(' '));
}

struct StoredChunks
{
    RecordingSegment system; // speech, transcribed with speakers
    RecordingSegment echo;   // the microphone hearing the system audio, sound starting 2.5 s later
    RecordingSegment own;    // the microphone's own words, no partner
    RecordingSegment damaged;
    RecordingSegment missing;
};

StoredChunks storeChunks(RecordingManager &manager)
{
    StoredChunks chunks;
    speech(kSystemWords, QStringLiteral("awb"), QStringLiteral("sys_audio_a.m4a"));
    speech(kSystemWords, QStringLiteral("awb"), QStringLiteral("audio_a.m4a"));
    speech(kMicWords, QStringLiteral("rms"), QStringLiteral("audio_b.m4a"));
    writeChunkFile(QStringLiteral("audio_c.m4a"), 5000);
    chunks.system = makeRow(QStringLiteral("system_audio"), QStringLiteral("audio"), kStart, kStart + 4,
                            QStringLiteral("sys_audio_a.m4a"));
    chunks.echo = makeRow(QStringLiteral("microphone"), QStringLiteral("audio"), kStart + 2.5, kStart + 4.1,
                          QStringLiteral("audio_a.m4a"));
    chunks.own = makeRow(QStringLiteral("microphone"), QStringLiteral("audio"), kStart + 100, kStart + 104,
                         QStringLiteral("audio_b.m4a"));
    chunks.damaged = makeRow(QStringLiteral("microphone"), QStringLiteral("audio"), kStart + 200,
                             kStart + 204, QStringLiteral("audio_c.m4a"));
    chunks.missing = makeRow(QStringLiteral("microphone"), QStringLiteral("audio"), kStart + 300,
                             kStart + 304, QStringLiteral("audio_gone.m4a"));
    for (const RecordingSegment &row :
         {chunks.system, chunks.echo, chunks.own, chunks.damaged, chunks.missing})
        await(manager.databaseManager()->insertRecording(row));
    return chunks;
}

QSet<QString> untranscribed(RecordingManager &manager)
{
    return await(manager.databaseManager()->fetchUntranscribedAudioRecordingIDs());
}

} // namespace

TEST(TranscriptJobs, CatchUpAfterARestartFillsInWhatIsMissing)
{
    StoredChunks chunks;
    {
        // A launch without a recogniser leaves everything for later.
        auto first = launch(Recognizer::none);
        chunks = storeChunks(*first);
        LogCapture log;
        QCoro::waitFor(first->catchUpMissingTranscripts());
        EXPECT_EQ(untranscribed(*first).size(), 5);
        EXPECT_FALSE(first->isCatchingUpTranscripts());
        EXPECT_TRUE(log.contains(QStringLiteral("no speech recognizer is ready")));
    }

    LogCapture log;
    auto manager = launch(Recognizer::real);
    EXPECT_TRUE(log.contains(QStringLiteral("🔄 Transcript catchup: 5 recording(s) missing transcripts")));
    EXPECT_EQ(manager->transcriptCatchupTotal(), 5);
    EXPECT_EQ(manager->transcriptCatchupProcessed(), 4); // the missing file is not counted
    EXPECT_FALSE(manager->isCatchingUpTranscripts());

    const QList<Transcript> system = transcriptsOf(*manager, chunks.system.id);
    EXPECT_LE(wordErrorRate(kSystemWords, joined(system)), 0.25) << joined(system).toStdString();
    for (const Transcript &row : system)
        EXPECT_EQ(row.speakerLabel, QStringLiteral("Guest 1"));
    const QList<Transcript> own = transcriptsOf(*manager, chunks.own.id);
    EXPECT_LE(wordErrorRate(kMicWords, joined(own)), 0.25) << joined(own).toStdString();
    // The echo was paired with the system chunk although their rows start
    // 2.5 s apart, and all of it was dropped.
    EXPECT_TRUE(log.contains(QStringLiteral("[dedupe-audio] summary")));
    EXPECT_TRUE(transcriptsOf(*manager, chunks.echo.id).isEmpty());

    // Everything is done or marked: the damaged file and the missing one
    // are not tried again.
    EXPECT_TRUE(untranscribed(*manager).isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("⚠️ Transcript catchup: file not found, skipping audio_gone.m4a")));
    EXPECT_TRUE(QDir(AppPaths::diarizationFolder()).entryList(QDir::Files).isEmpty());

    LogCapture next;
    manager.reset();
    auto again = launch(Recognizer::real);
    EXPECT_FALSE(next.contains(QStringLiteral("Transcript catchup:")));
}

TEST(TranscriptJobs, CatchUpHonoursTheSystemAudioSetting)
{
    RecordingSettings settings;
    settings.transcribeSystemAudio = false;
    auto manager = launch(Recognizer::real, settings);
    speech(kSystemWords, QStringLiteral("awb"), QStringLiteral("sys_audio_off.m4a"));
    const RecordingSegment row = makeRow(QStringLiteral("system_audio"), QStringLiteral("audio"),
                                         kStart + 500, kStart + 504, QStringLiteral("sys_audio_off.m4a"));
    await(manager->databaseManager()->insertRecording(row));
    QCoro::waitFor(manager->catchUpMissingTranscripts());
    EXPECT_TRUE(transcriptsOf(*manager, row.id).isEmpty());
    EXPECT_TRUE(untranscribed(*manager).contains(row.id)); // still there for when the setting is turned on
}

TEST(TranscriptJobs, ReindexReplacesRowsOnlyWhereItCan)
{
    auto manager = launch(Recognizer::real);
    speech(kMicWords, QStringLiteral("rms"), QStringLiteral("audio_r.m4a"));
    const RecordingSegment present = makeRow(QStringLiteral("microphone"), QStringLiteral("audio"),
                                             kStart + 600, kStart + 604, QStringLiteral("audio_r.m4a"));
    const RecordingSegment gone = makeRow(QStringLiteral("system_audio"), QStringLiteral("audio"),
                                          kStart + 700, kStart + 704, QStringLiteral("sys_audio_gone.m4a"));
    Transcript stale;
    stale.text = QStringLiteral("stale words");
    stale.createdAt = QDateTime::currentDateTimeUtc();
    for (const RecordingSegment &row : {present, gone}) {
        await(manager->databaseManager()->insertRecording(row));
        stale.recordingID = row.id;
        await(manager->databaseManager()->insertTranscripts({stale}));
    }

    {
        // Without a recogniser the re-index keeps every row.
        auto blind = launch(Recognizer::none);
        QCoro::waitFor(blind->reindexAllAudio());
        EXPECT_FALSE(blind->isReindexing());
        EXPECT_EQ(blind->reindexingProgress(), 1.0);
        EXPECT_EQ(joined(transcriptsOf(*blind, present.id)), QStringLiteral("stale words"));
        EXPECT_EQ(joined(transcriptsOf(*blind, gone.id)), QStringLiteral("stale words"));
    }

    QList<double> progress;
    QObject::connect(manager.get(), &RecordingManager::reindexingProgressChanged,
                     [&] { progress.append(manager->reindexingProgress()); });
    QCoro::waitFor(manager->reindexAllAudio());
    EXPECT_FALSE(manager->isReindexing());
    EXPECT_EQ(progress.last(), 1.0);
    const QList<Transcript> fresh = transcriptsOf(*manager, present.id);
    EXPECT_LE(wordErrorRate(kMicWords, joined(fresh)), 0.25) << joined(fresh).toStdString();
    // A chunk whose file is gone keeps what it had.
    EXPECT_EQ(joined(transcriptsOf(*manager, gone.id)), QStringLiteral("stale words"));
}
