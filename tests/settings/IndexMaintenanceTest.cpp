// The recording tab's search model rows and index maintenance on a real
// engine: a download that fails, one that ends without the model, the
// counts and the buttons' rules.
#include "EngineTestSupport.h"
#include "core/AppPaths.h"
#include "index/EmbeddingService.h"
#include "settings/IndexMaintenanceViewModel.h"
#include "support/StandInHub.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;
using Script = IndexMaintenanceViewModel::Script;

namespace {

bool settledAsset(const IndexMaintenanceViewModel &model, Script script)
{
    return model.assetRow(script).statusText != QStringLiteral("Downloading...");
}

} // namespace

TEST(IndexMaintenance, AssetRowsAfterAFailedAndAnIncompleteDownload)
{
    QDir(AppPaths::modelsFolder()).removeRecursively();
    qputenv("QUELTON_HUB_URL", "http://127.0.0.1:9/"); // nothing listens there
    auto manager = makeReadyManager();
    IndexMaintenanceViewModel model(manager.get(), manager->embeddingService(), manager->ocrIndexService());
    ASSERT_TRUE(
        waitUntil([&] { return model.assetRow(Script::Latin).statusText == QStringLiteral("Missing"); }));
    EXPECT_TRUE(model.assetRow(Script::Latin).showsDownload);
    EXPECT_EQ(model.assetRow(Script::Cyrillic).title, QStringLiteral("Russian Model"));

    model.requestAssets(Script::Latin);
    EXPECT_EQ(model.assetRow(Script::Latin).statusText, QStringLiteral("Downloading..."));
    EXPECT_FALSE(model.assetRow(Script::Latin).showsDownload);
    ASSERT_TRUE(waitUntil([&] { return settledAsset(model, Script::Latin); }, std::chrono::seconds(30)));
    EXPECT_EQ(model.assetRow(Script::Latin).statusText, QStringLiteral("Error"));
    EXPECT_TRUE(model.assetRow(Script::Latin).showsDownload);
    EXPECT_EQ(model.assetRow(Script::Cyrillic).statusText, QStringLiteral("Missing")); // rows are apart

    // A hub whose repository lacks the model's weights: the request ends
    // without an error and without the model, and the row is missing again.
    const QString hubRoot = scratchDir() + QStringLiteral("/hub");
    const QString repository = manager->embeddingService()->model()->repositoryID();
    QDir().mkpath(hubRoot + u'/' + repository);
    QFile config(hubRoot + u'/' + repository + QStringLiteral("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{}");
    config.close();
    StandInHub hub({hubRoot});
    ASSERT_TRUE(hub.isRunning());
    qputenv("QUELTON_HUB_URL", hub.url().toString().toUtf8());
    model.requestAssets(Script::Cyrillic);
    ASSERT_TRUE(waitUntil([&] { return settledAsset(model, Script::Cyrillic); }, std::chrono::seconds(30)));
    EXPECT_EQ(model.assetRow(Script::Cyrillic).statusText, QStringLiteral("Missing"));
    qunsetenv("QUELTON_HUB_URL");
}

TEST(IndexMaintenance, CountsTextsAndWhatWaitsForRecording)
{
    auto manager = makeReadyManager();
    IndexMaintenanceViewModel model(manager.get(), manager->embeddingService(), manager->ocrIndexService());
    EXPECT_EQ(IndexMaintenanceViewModel::resumeEmbeddingText(28),
              QStringLiteral("Resume indexing (28 left)"));
    EXPECT_EQ(IndexMaintenanceViewModel::resumeScreenTextText(1),
              QStringLiteral("Resume OCR indexing (1 left)"));
    const IndexMaintenanceViewModel::IndexBlock partial{false, 12, 40, 0.3};
    EXPECT_EQ(partial.remaining(), 28);
    EXPECT_EQ(partial.countsText(), QStringLiteral("12 / 40"));
    const IndexMaintenanceViewModel::IndexBlock over{false, 41, 40, 1.0};
    EXPECT_EQ(over.remaining(), 0);
    EXPECT_EQ(model.catchupBarTotal(), 1); // a total of 0 draws against 1
    EXPECT_EQ(model.catchupCountsText(), QStringLiteral("0 / 0"));
    EXPECT_TRUE(model.canStartAudioJobs());
    EXPECT_FALSE(model.isReindexing());
    EXPECT_TRUE(model.reindexFailure().isEmpty());
}
