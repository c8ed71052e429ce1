// Speech played into the test session's sound server, recorded by the engine
// and transcribed: the right words in each chunk, speaker labels on system
// audio, and the microphone's copy of the system audio left out.
#include "SpeechFixtures.h"
#include "recording/EngineTestSupport.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "core/Events.h"
#include "store/DatabaseManager.h"
#include "transcription/AudioTranscriptionService.h"
#include "transcription/SpeakerDiarizationService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QString kShared = QStringLiteral("the weather today is sunny and warm");
const QString kMicOnly = QStringLiteral("we will meet at the office tomorrow morning");

enum class Heard
{
    bySystemAudio,
    byMicrophoneOnly,
};

// Plays a file into a sink; finished() tells when it has ended. The system
// audio recording takes every playing stream except the app's own, so a
// stream meant for the microphone alone passes itself off as the app's.
class Player
{
public:
    Player(const QString &sink, const QString &file, Heard heard)
    {
        QStringList arguments{QStringLiteral("--device=") + sink, file};
        if (heard == Heard::byMicrophoneOnly)
            arguments.prepend(QStringLiteral("--property=application.process.id=%1")
                                  .arg(QCoreApplication::applicationPid()));
        m_process.start(QStringLiteral("paplay"), arguments);
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }

private:
    QProcess m_process;
};

QString joined(const QList<Transcript> &rows)
{
    QStringList words;
    for (const Transcript &row : rows)
        words.append(row.text);
    return words.join(QLatin1Char(' '));
}

} // namespace

TEST(TranscriptionEnv, RecordedSpeechBecomesLabelledWordsWithoutTheEcho)
{
    const QString dir = scratchDir();
    // The system audio recording opens a monitor for each new stream, which
    // can take two seconds to deliver: the speech starts after a silence.
    const QString shared =
        speakToWav(kShared, QStringLiteral("awb"), dir + QStringLiteral("/shared.wav"), 2.5);
    // The microphone's own words start two five-second buckets after the
    // shared sentence's, so no bucket holds both.
    const QString own = speakToWav(kMicOnly, QStringLiteral("rms"), dir + QStringLiteral("/own.wav"), 4.5);

    LogCapture log;
    auto manager = std::make_unique<RecordingManager>(quickSettings());
    auto diarizer = std::make_shared<ScriptedDiarizer>(
        QList<DiarizedTurn>{{QStringLiteral("0"), 0.0f, 1.5f}, {QStringLiteral("1"), 1.5f, 60.0f}});
    manager->transcriptionService()->diarizationService()->setModelLoader([diarizer] { return diarizer; });
    await(manager->launchPipeline(), std::chrono::seconds(60));
    ASSERT_TRUE(manager->transcriptionService()->isReady());
    manager->setChunkIntervalOverride(std::chrono::seconds(120));
    NotificationCounter updates(events::TranscriptionUpdated);

    QCoro::waitFor(manager->startAudioRecording());
    ASSERT_TRUE(manager->isRecordingAudio()) << manager->errorDescription().toStdString();
    // The microphone writer's first buffer: the chunk has begun.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[audio] Pipeline configured")); },
                          std::chrono::seconds(15)));
    {
        Player system(QStringLiteral("sysout"), shared, Heard::bySystemAudio);
        Player echo(QStringLiteral("micfeed"), shared, Heard::byMicrophoneOnly);
        ASSERT_TRUE(
            waitUntil([&] { return system.finished() && echo.finished(); }, std::chrono::seconds(30)));
        EXPECT_EQ(system.exitCode(), 0);
    }
    {
        Player mic(QStringLiteral("micfeed"), own, Heard::byMicrophoneOnly);
        ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, std::chrono::seconds(30)));
    }
    QCoro::waitFor(manager->stopAudioRecording());
    ASSERT_TRUE(waitUntil([&] { return updates.count() >= 2; }, std::chrono::seconds(90))) << updates.count();

    const QList<RecordingSegment> rows = allRows(*manager);
    std::optional<RecordingSegment> systemRow;
    std::optional<RecordingSegment> micRow;
    for (const RecordingSegment &row : rows)
        (row.displayID == QStringLiteral("system_audio") ? systemRow : micRow) = row;
    ASSERT_TRUE(systemRow && micRow);

    const QList<Transcript> system = await(manager->databaseManager()->fetchTranscripts(systemRow->id));
    EXPECT_LE(wordErrorRate(kShared, joined(system)), 0.3) << joined(system).toStdString();
    QSet<QString> labels;
    for (const Transcript &row : system)
        labels.insert(row.speakerLabel.value_or(QString()));
    EXPECT_TRUE(labels.contains(QStringLiteral("Guest 2")))
        << QStringList(labels.values()).join(',').toStdString();
    EXPECT_TRUE(diarizer->lastWasSpeechWav());

    const QList<Transcript> mic = await(manager->databaseManager()->fetchTranscripts(micRow->id));
    EXPECT_LE(wordErrorRate(kMicOnly, joined(mic)), 0.35) << joined(mic).toStdString();
    for (const Transcript &row : mic) {
        EXPECT_EQ(row.speakerLabel, QStringLiteral("Mic"));
        EXPECT_FALSE(row.text.contains(QStringLiteral("weather")) ||
                     row.text.contains(QStringLiteral("sunny")))
            << "echo kept: " << row.text.toStdString();
    }
    EXPECT_TRUE(QDir(AppPaths::diarizationFolder()).entryList(QDir::Files).isEmpty());
}
