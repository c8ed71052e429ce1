// ModelService: model folders on disk, loading and generation on real
// (tiny, random-weight) model folders.
#include "assistant/ModelService.h"
#include "AssistantTestSupport.h"
#include "assistant/ModelFolder.h"
#include "assistant/ModelServiceError.h"
#include "assistant/TestAssignTaskTool.h"
#include "core/Preferences.h"
#include "ml/runtime/LanguageModel.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const ModelCatalogEntry toolModel = test::testEntry(QStringLiteral("tests/chat-tool"), true);
const ModelCatalogEntry loopModel = test::testEntry(QStringLiteral("tests/chat-loop"));
const ModelCatalogEntry missingModel = test::testEntry(QStringLiteral("tests/missing"));

class ModelServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(test::testModelsFolder()).removeRecursively();
        Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
        m_options.catalogPath = test::writeCatalog({toolModel, loopModel, missingModel});
        m_options.modelThreads = 2;
    }
    void TearDown() override { Preferences::instance().remove(ModelService::ChatModelPreferenceKey); }

    std::unique_ptr<ModelService> makeService()
    {
        auto service = std::make_unique<ModelService>(m_options);
        test::await(service->refreshDownloadStates());
        return service;
    }

    static bool waitForLoad(ModelService &service, const QString &id)
    {
        return test::waitUntil([&] { return service.loadState(id).kind != ModelLoadState::Kind::Loading; },
                               std::chrono::seconds(120));
    }

    static void waitForEnd(ModelGenerationStream &stream)
    {
        ASSERT_TRUE(test::waitUntil([&] { return stream.isEnded(); }, std::chrono::seconds(120)));
    }

    ModelService::Options m_options;
};

} // namespace

TEST(ModelFolderTest, CompleteMeansConfigTokenizerAndEveryWeightFile)
{
    struct Case
    {
        const char *name;
        QStringList files;
        bool complete;
    };
    const QString fullIndex = R"({"weight_map": {"a": "model-1.safetensors", "b": "model-2.safetensors"}})";
    const Case cases[] = {
        {"whole", {"config.json", "tokenizer.json", "model.safetensors"}, true},
        {"no tokenizer", {"config.json", "model.safetensors"}, false},
        {"no config", {"tokenizer.json", "model.safetensors"}, false},
        {"only an index file", {"config.json", "tokenizer.json", "model.safetensors.index.json"}, false},
        {"weights only in a subfolder", {"config.json", "tokenizer.json", "sub/model.safetensors"}, false},
        {"upper-case suffix", {"config.json", "tokenizer.json", "model.SAFETENSORS"}, false},
        {"index with a missing shard",
         {"config.json", "tokenizer.json", "model.safetensors.index.json", "model-1.safetensors"},
         false},
        {"index with every shard",
         {"config.json", "tokenizer.json", "model.safetensors.index.json", "model-1.safetensors",
          "model-2.safetensors"},
         true},
    };
    for (const auto &c : cases) {
        const QString folder = test::scratchDir();
        for (const auto &name : c.files)
            writeFile(folder + '/' + name,
                      name.endsWith("index.json") ? fullIndex.toUtf8() : QByteArray("x"));
        EXPECT_EQ(ModelFolder::isComplete(folder), c.complete) << c.name;
    }
}

TEST(ModelFolderTest, DownloadRecordMustBeFinishedAndMatchTheFiles)
{
    const QString folder = test::scratchDir();
    for (const char *name : {"config.json", "tokenizer.json", "model.safetensors"})
        writeFile(folder + '/' + name, "1234");
    ModelFolder::DownloadRecord record{"owner/name", "abc", false, {{"model.safetensors", 4}}};
    ModelFolder::writeDownloadRecord(folder, record);
    EXPECT_FALSE(ModelFolder::isComplete(folder)) << "a download that has not finished";
    record.finished = true;
    ModelFolder::writeDownloadRecord(folder, record);
    EXPECT_TRUE(ModelFolder::isComplete(folder));
    writeFile(folder + "/model.safetensors", "12");
    EXPECT_FALSE(ModelFolder::isComplete(folder)) << "a file cut short after the download";
    record.files = {{"../outside", 4}};
    ModelFolder::writeDownloadRecord(folder, record);
    EXPECT_FALSE(ModelFolder::isComplete(folder)) << "a record naming a path outside the folder";
}

TEST(ModelFolderTest, SizeCountsSubfoldersAndSkipsHiddenFiles)
{
    const QString folder = test::scratchDir();
    writeFile(folder + "/a.bin", QByteArray(10, 'a'));
    writeFile(folder + "/sub/b.bin", QByteArray(5, 'b'));
    writeFile(folder + "/.hidden", QByteArray(100, 'h'));
    EXPECT_EQ(ModelFolder::sizeOnDisk(folder), 15);
    EXPECT_EQ(ModelFolder::sizeOnDisk(folder + "/none"), 0);
}

TEST_F(ModelServiceTest, DownloadStatesComeFromTheFoldersAndChatModelIsStored)
{
    test::installFixtureModel("chat-tool", toolModel.id);
    auto service = makeService();
    ASSERT_EQ(service->entries().size(), 3);
    EXPECT_EQ(service->downloadState(toolModel.id).kind, ModelDownloadState::Kind::Downloaded);
    EXPECT_EQ(service->downloadState(toolModel.id).sizeOnDisk, service->sizeOnDisk(toolModel));
    EXPECT_GT(service->sizeOnDisk(toolModel), 0);
    EXPECT_EQ(service->downloadState(loopModel.id), ModelDownloadState::notDownloaded());
    EXPECT_EQ(service->modelDirectory(toolModel), test::testModelsFolder() + "/tests/chat-tool");
    EXPECT_TRUE(service->loadStates().isEmpty());

    QSignalSpy changed(service.get(), &ModelService::chatModelIDChanged);
    service->setChatModelID(loopModel.id);
    EXPECT_EQ(Preferences::instance().value(ModelService::ChatModelPreferenceKey).toString(), loopModel.id);
    service->setChatModelID(QString());
    EXPECT_FALSE(Preferences::instance().contains(ModelService::ChatModelPreferenceKey));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ModelServiceTest, DeletingAMissingFolderStillResetsTheStates)
{
    auto service = makeService();
    test::awaitTask(service->deleteModel(missingModel));
    EXPECT_EQ(service->downloadState(missingModel.id), ModelDownloadState::notDownloaded());
    EXPECT_EQ(service->loadState(missingModel.id), ModelLoadState::notLoaded());
    EXPECT_TRUE(service->loadStates().contains(missingModel.id));
}

TEST_F(ModelServiceTest, LoadsACompleteFolderAndGeneratesAToolCall)
{
    // The hub's address points nowhere: a downloaded model loads from disk alone.
    qputenv("QUELTON_HUB_URL", "http://127.0.0.1:9/");
    test::installFixtureModel("chat-tool", toolModel.id);
    auto service = makeService();
    service->loadModel(toolModel);
    // The fixture model is tiny: its load can finish before loadModel returns.
    const bool stillLoading = service->loadState(toolModel.id) == ModelLoadState::loading();
    if (!stillLoading) {
        EXPECT_EQ(service->loadState(toolModel.id), ModelLoadState::loaded());
    }
    QSignalSpy loadChanges(service.get(), &ModelService::loadStatesChanged);
    service->loadModel(toolModel); // while loading (or loaded): starts nothing
    EXPECT_EQ(loadChanges.count(), 0);
    ASSERT_TRUE(waitForLoad(*service, toolModel.id));
    ASSERT_EQ(service->loadState(toolModel.id), ModelLoadState::loaded())
        << service->loadState(toolModel.id).message.toStdString();
    ASSERT_NE(service->loadedModel(toolModel.id), nullptr);
    service->loadModel(toolModel); // loaded: nothing changes
    EXPECT_EQ(loadChanges.count(), stillLoading ? 1 : 0);

    auto stream = service->generate(toolModel, "Bob should ship the release", {makeAssignTaskTestTool()});
    waitForEnd(*stream);
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Finished) << stream->end().error.toStdString();
    ASSERT_EQ(stream->events().size(), 1);
    const auto &call = stream->events().front();
    EXPECT_EQ(call.kind, ModelGenerationEvent::Kind::ToolCall);
    EXPECT_EQ(call.toolName, "assign_task");
    const auto input = TestAssignTaskInput::fromJson(call.arguments);
    EXPECT_EQ(input, (TestAssignTaskInput{"Bob", "Ship the release"}));
    EXPECT_EQ(assignTaskTestResult(input), QStringLiteral("assigned: Bob → Ship the release"));
    qunsetenv("QUELTON_HUB_URL");
}

TEST_F(ModelServiceTest, TestToolSchemaListsAssigneeBeforeTaskBothRequired)
{
    const auto schema = QJsonDocument::fromJson(makeAssignTaskTestTool().schemaJson()).object();
    const auto function = schema["function"].toObject();
    EXPECT_EQ(schema["type"].toString(), "function");
    EXPECT_EQ(function["name"].toString(), "assign_task");
    EXPECT_EQ(function["parameters"].toObject()["required"].toArray(), (QJsonArray{"assignee", "task"}));
    const QByteArray text = makeAssignTaskTestTool().schemaJson();
    EXPECT_LT(text.indexOf("\"assignee\""), text.indexOf("\"task\""));
    EXPECT_EQ(&makeAssignTaskTestTool(), &makeAssignTaskTestTool());
    EXPECT_THROW(TestAssignTaskInput::fromJson(QJsonObject{{"assignee", "Bob"}}), std::invalid_argument);
    EXPECT_THROW(TestAssignTaskInput::fromJson(QJsonObject{{"assignee", "Bob"}, {"task", 3}}),
                 std::invalid_argument);
}

TEST_F(ModelServiceTest, IncompleteFolderFailsToLoadAndGenerateSaysNotLoaded)
{
    const QString folder = test::installFixtureModel("chat-tool", toolModel.id);
    QFile::remove(folder + "/tokenizer.json");
    auto service = makeService();
    EXPECT_EQ(service->downloadState(toolModel.id), ModelDownloadState::notDownloaded());
    service->loadModel(toolModel);
    ASSERT_TRUE(waitForLoad(*service, toolModel.id));
    EXPECT_EQ(service->loadState(toolModel.id).kind, ModelLoadState::Kind::Failed);
    EXPECT_TRUE(service->loadState(toolModel.id).message.contains("incomplete"));
    EXPECT_EQ(service->loadedModel(toolModel.id), nullptr);

    auto stream = service->generate(toolModel, "hello");
    EXPECT_FALSE(stream->isEnded()) << "the end arrives queued, after the caller connected";
    waitForEnd(*stream);
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Failed);
    EXPECT_EQ(stream->end().error, "Model is not loaded into memory. Call loadModel(_:) first.");
    EXPECT_TRUE(stream->events().isEmpty());
}

TEST_F(ModelServiceTest, GenerationStopsAt512TokensAndOneRunsAtATimePerModel)
{
    test::installFixtureModel("chat-loop", loopModel.id);
    auto service = makeService();
    service->loadModel(loopModel);
    ASSERT_TRUE(waitForLoad(*service, loopModel.id));
    ASSERT_EQ(service->loadState(loopModel.id), ModelLoadState::loaded());

    auto first = service->generate(loopModel, "go");
    auto second = service->generate(loopModel, "go");
    bool overlapped = false;
    QObject::connect(second.get(), &ModelGenerationStream::eventReceived,
                     [&] { overlapped = overlapped || !first->isEnded(); });
    waitForEnd(*first);
    waitForEnd(*second);
    EXPECT_FALSE(overlapped) << "the second generation ran while the first one was still streaming";
    for (auto *stream : {first.get(), second.get()}) {
        EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Finished);
        EXPECT_EQ(stream->text(), QString(512, 'a'));
    }
}

TEST_F(ModelServiceTest, CancellingStopsTheGenerationAndAQueuedOneEndsAtOnce)
{
    test::installFixtureModel("chat-loop", loopModel.id);
    auto service = makeService();
    service->loadModel(loopModel);
    ASSERT_TRUE(waitForLoad(*service, loopModel.id));

    auto running = service->generate(loopModel, "go");
    auto queued = service->generate(loopModel, "go");
    ASSERT_TRUE(test::waitUntil([&] { return !running->events().isEmpty(); }, std::chrono::seconds(120)));
    queued->cancel();
    waitForEnd(*queued);
    EXPECT_EQ(queued->end().kind, StreamEnd::Kind::Cancelled);
    EXPECT_TRUE(queued->events().isEmpty());
    EXPECT_FALSE(running->isEnded());
    running->cancel();
    waitForEnd(*running);
    EXPECT_EQ(running->end().kind, StreamEnd::Kind::Cancelled);
    EXPECT_LT(running->text().size(), 512);

    // Dropping a stream cancels its generation; the model is free again after it.
    service->generate(loopModel, "go").reset();
    auto after = service->generate(loopModel, "go");
    waitForEnd(*after);
    EXPECT_EQ(after->end().kind, StreamEnd::Kind::Finished);

    // Quitting mid-generation ends the stream instead of leaving it open.
    auto last = service->generate(loopModel, "go");
    ASSERT_TRUE(test::waitUntil([&] { return !last->events().isEmpty(); }, std::chrono::seconds(120)));
    service.reset();
    EXPECT_EQ(last->end().kind, StreamEnd::Kind::Cancelled);
}

TEST_F(ModelServiceTest, DeletingALoadedModelUnloadsItAndCancelsItsWork)
{
    test::installFixtureModel("chat-loop", loopModel.id);
    auto service = makeService();
    service->loadModel(loopModel);
    ASSERT_TRUE(waitForLoad(*service, loopModel.id));
    auto stream = service->generate(loopModel, "go");
    ASSERT_TRUE(test::waitUntil([&] { return !stream->events().isEmpty(); }, std::chrono::seconds(120)));
    test::awaitTask(service->deleteModel(loopModel));
    waitForEnd(*stream);
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Cancelled);
    EXPECT_EQ(service->loadedModel(loopModel.id), nullptr);
    EXPECT_EQ(service->loadState(loopModel.id), ModelLoadState::notLoaded());
    EXPECT_EQ(service->downloadState(loopModel.id), ModelDownloadState::notDownloaded());
    EXPECT_FALSE(QDir(service->modelDirectory(loopModel)).exists());

    // Deleting while the load runs: the load's result is dropped.
    test::installFixtureModel("chat-tool", toolModel.id);
    service->loadModel(toolModel);
    test::awaitTask(service->deleteModel(toolModel));
    service->jobQueue().pool().waitForDone(); // the load has finished on its worker
    QCoreApplication::processEvents();
    EXPECT_EQ(service->loadState(toolModel.id), ModelLoadState::notLoaded());
    service->unloadModel(toolModel);
    EXPECT_EQ(service->loadState(toolModel.id), ModelLoadState::notLoaded());
}

TEST_F(ModelServiceTest, StartupLoadsTheSavedChatModelWhenItIsDownloaded)
{
    test::installFixtureModel("chat-tool", toolModel.id);
    Preferences::instance().setValue(ModelService::ChatModelPreferenceKey, toolModel.id);
    ModelService service(m_options);
    EXPECT_EQ(service.chatModelID(), toolModel.id);
    ASSERT_TRUE(test::waitUntil([&] { return service.loadState(toolModel.id) == ModelLoadState::loaded(); },
                                std::chrono::seconds(120)));

    // A saved id that is not downloaded loads nothing and stays chosen.
    Preferences::instance().setValue(ModelService::ChatModelPreferenceKey, loopModel.id);
    ModelService other(m_options);
    test::await(other.refreshDownloadStates());
    EXPECT_TRUE(other.loadStates().isEmpty());
    EXPECT_EQ(Preferences::instance().value(ModelService::ChatModelPreferenceKey).toString(), loopModel.id);
}
