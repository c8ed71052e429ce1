// Missing diarization models are downloaded from the model hub in the
// background: the preparation does not wait, and the models are taken up
// once their files are in place.
#include "SpeechFixtures.h"
#include "support/StandInHub.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "transcription/OfflineSpeakerDiarizer.h"
#include "transcription/SpeakerDiarizationService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

TEST(DiarizationModelFetch, MissingModelsArriveInTheBackground)
{
    const QString hubRoot = scratchDir();
    const QStringList repositories = OfflineSpeakerDiarizer::repositoryIDs();
    for (int i = 0; i < 2; ++i) {
        writeFile(hubRoot + QLatin1Char('/') + repositories[i] + QStringLiteral("/config.json"), "{}");
        writeFile(hubRoot + QLatin1Char('/') + repositories[i] + QStringLiteral("/model.safetensors"),
                  QByteArray(4096, char('a' + i)));
        writeFile(hubRoot + QLatin1Char('/') + repositories[i] + QStringLiteral("/README.md"), "not fetched");
    }
    writeFile(hubRoot + QLatin1Char('/') + repositories[2] + QStringLiteral("/plda/plda.npz"), "plda");
    writeFile(hubRoot + QLatin1Char('/') + repositories[2] + QStringLiteral("/plda/xvec_transform.npz"),
              "xvec");
    StandInHub hub({hubRoot});
    ASSERT_TRUE(hub.isRunning());
    // The large file trickles, so the download is still running when the
    // preparation has returned.
    hub.setFaults(QJsonObject{
        {QStringLiteral("slow"), QJsonArray{repositories[1] + QStringLiteral("/model.safetensors")}}});
    qputenv("QUELTON_HUB_URL", hub.url().toString().toUtf8());

    auto scripted = std::make_shared<ScriptedDiarizer>(QList<DiarizedTurn>{});
    SpeakerDiarizationService service;
    int loads = 0;
    service.setModelLoader([scripted, &loads]() -> std::shared_ptr<SpeakerDiarizer> {
        ++loads;
        return OfflineSpeakerDiarizer::hasModelFiles() ? scripted : nullptr;
    });
    QCoro::waitFor(service.prepareModels());
    EXPECT_FALSE(service.isModelReady());
    ASSERT_TRUE(service.backgroundFetch().has_value());
    EXPECT_FALSE(service.backgroundFetch()->isFinished());

    await(*service.backgroundFetch(), std::chrono::seconds(60));
    EXPECT_TRUE(service.isModelReady());
    EXPECT_EQ(loads, 2);
    const QStringList folders = OfflineSpeakerDiarizer::defaultModelFolders();
    EXPECT_TRUE(QFile::exists(folders[1] + QStringLiteral("/model.safetensors")));
    EXPECT_FALSE(QFile::exists(folders[0] + QStringLiteral("/README.md")));
    EXPECT_TRUE(OfflineSpeakerDiarizer::hasFilesOf(2, folders[2]));
    qunsetenv("QUELTON_HUB_URL");
}

TEST(DiarizationModelFetch, OneLoadForConcurrentPreparationsAndNoRetryAfterAFailure)
{
    SpeakerDiarizationService service;
    std::atomic<int> loads = 0;
    service.setModelLoader([&loads]() -> std::shared_ptr<SpeakerDiarizer> {
        ++loads;
        throw std::runtime_error("damaged model file");
    });
    int fetches = 0;
    service.setModelFetcher([&fetches](CancelToken) -> QCoro::Task<bool> {
        ++fetches;
        co_return true;
    });
    QCoro::Task<> first = service.prepareModels();
    QCoro::Task<> second = service.prepareModels();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(service.prepareModels());
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(fetches, 0); // a failed load is not a missing model: nothing to download
    EXPECT_FALSE(service.isModelReady());
}
