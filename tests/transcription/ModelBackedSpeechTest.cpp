// The Parakeet recogniser and the offline diarizer plugged in behind the
// transcription's interfaces, on tiny random-weight models in the hub's
// layouts: they are chosen when their folders are complete, produce tokens
// and turns on real chunks, and a damaged folder falls back to PocketSphinx.
#include "MlTestSupport.h"
#include "SpeechFixtures.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "transcription/AudioTranscriptionService.h"
#include "transcription/OfflineSpeakerDiarizer.h"
#include "transcription/ParakeetSpeechRecognizer.h"
#include "transcription/SpeakerDiarizationService.h"

#include <QDir>
#include <QFile>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quelton;
using namespace quelton::test;

namespace {

QString fixture(const char *name)
{
    return QString::fromStdString((ml::test::speechFixtures() / name).string());
}

void copyFolder(const QString &from, const QString &to)
{
    std::filesystem::create_directories(to.toStdString());
    std::filesystem::copy(from.toStdString(), to.toStdString(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

} // namespace

TEST(ModelBackedSpeech, CompleteFoldersAreUsedAndDamagedOnesFallBack)
{
    const QString chunk = speakToChunk(QStringLiteral("good morning everyone"), QStringLiteral("rms"),
                                       scratchDir() + QStringLiteral("/chunk.m4a"));

    // No Parakeet folder: PocketSphinx.
    EXPECT_EQ(AudioTranscriptionService::loadBestRecognizer()->name(), QStringLiteral("PocketSphinx"));

    const QString parakeet = ParakeetSpeechRecognizer::defaultModelFolder();
    copyFolder(fixture("parakeet-tdt-tiny"), parakeet);
    std::unique_ptr<SpeechRecognizer> recognizer = AudioTranscriptionService::loadBestRecognizer();
    ASSERT_EQ(recognizer->name(), QStringLiteral("Parakeet"));
    const RecognitionResult result = recognizer->transcribe(chunk, CancelToken());
    ASSERT_TRUE(result.tokens.has_value());
    double previous = 0;
    for (const RecognizedToken &token : *result.tokens) {
        EXPECT_GE(token.start, previous - 1e-9);
        EXPECT_LE(token.end, 4.0);
        previous = token.start;
    }
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(recognizer->transcribe(chunk, cancelled), OperationCancelled);

    // A cut-off weight file: back to PocketSphinx.
    std::filesystem::resize_file((parakeet + QStringLiteral("/model.safetensors")).toStdString(), 1000);
    EXPECT_EQ(AudioTranscriptionService::loadBestRecognizer()->name(), QStringLiteral("PocketSphinx"));
    QDir(parakeet).removeRecursively();

    // The diarizer loads from complete folders and diarizes a real chunk.
    EXPECT_EQ(SpeakerDiarizationService::loadInstalledModels(), nullptr);
    const QStringList folders = OfflineSpeakerDiarizer::defaultModelFolders();
    copyFolder(fixture("segmentation-tiny"), folders[0]);
    copyFolder(fixture("embedding-tiny"), folders[1]);
    copyFolder(fixture("plda-tiny"), folders[2]);
    std::shared_ptr<SpeakerDiarizer> diarizer = SpeakerDiarizationService::loadInstalledModels();
    ASSERT_NE(diarizer, nullptr);
    SpeakerDiarizationService service;
    const std::optional<QList<DiarizationSegment>> turns =
        QCoro::waitFor(service.diarize(diarizer, DiarizerConfig{}, chunk));
    ASSERT_TRUE(turns.has_value());
    for (const DiarizationSegment &turn : *turns) {
        EXPECT_TRUE(turn.speaker.startsWith(QStringLiteral("SPEAKER_")));
        EXPECT_LE(turn.start, turn.end);
    }
    EXPECT_TRUE(QDir(AppPaths::diarizationFolder()).entryList(QDir::Files).isEmpty());
}
