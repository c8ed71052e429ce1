// Downloads from a stand-in model hub on 127.0.0.1 into the test's models
// folder: pinning, progress, failures, cancellation and resuming.
#include "AssistantTestSupport.h"
#include "assistant/ModelFolder.h"
#include "assistant/ModelService.h"
#include "core/Preferences.h"
#include "support/StandInHub.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567"); // the stand-in's
const ModelCatalogEntry model = test::testEntry(QStringLiteral("tests/chat-tool"), true);
const ModelCatalogEntry notesOnly = test::testEntry(QStringLiteral("tests/notes-only"));

class ModelDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(test::testModelsFolder()).removeRecursively();
        m_hubRoot = test::scratchDir();
        test::copyFolder(test::fixtureModel("chat-tool"), m_hubRoot + "/tests/chat-tool");
        QFile::remove(m_hubRoot + "/tests/chat-tool/reference.safetensors");
        QDir().mkpath(m_hubRoot + "/tests/notes-only");
        writeHubFile("tests/notes-only/README.md", "nothing to run here");
        m_hub = std::make_unique<test::StandInHub>(test::StandInHub::Options{m_hubRoot});
        ASSERT_TRUE(m_hub->isRunning());
        ModelService::Options options;
        options.catalogPath = test::writeCatalog({model, notesOnly});
        options.hubBaseUrl = m_hub->url();
        m_service = std::make_unique<ModelService>(options);
        test::await(m_service->refreshDownloadStates());
    }

    void writeHubFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(m_hubRoot + '/' + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Downloads and waits for the final state; returns every state published.
    QList<ModelDownloadState> downloadAndWait(const ModelCatalogEntry &entry)
    {
        QList<ModelDownloadState> seen;
        auto connection = QObject::connect(m_service.get(), &ModelService::downloadStatesChanged,
                                           [&] { seen.append(m_service->downloadState(entry.id)); });
        m_service->download(entry);
        EXPECT_TRUE(
            test::waitUntil([&] { return !m_service->isDownloading(entry.id); }, std::chrono::seconds(120)));
        QCoreApplication::processEvents(); // late progress reports, if any, arrive now
        QObject::disconnect(connection);
        return seen;
    }

    int requestsFor(const QString &pathPart)
    {
        int count = 0;
        for (const auto &request : m_hub->requestLog())
            count += request.toObject()["path"].toString().contains(pathPart);
        return count;
    }

    QString m_hubRoot;
    std::unique_ptr<test::StandInHub> m_hub;
    std::unique_ptr<ModelService> m_service;
};

} // namespace

TEST_F(ModelDownloadTest, DownloadsEveryFileAtThePinnedCommitAndLoadsOffline)
{
    const auto seen = downloadAndWait(model);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), ModelDownloadState::downloading(0));
    const auto final = m_service->downloadState(model.id);
    ASSERT_EQ(final.kind, ModelDownloadState::Kind::Downloaded) << final.message.toStdString();
    EXPECT_EQ(final.sizeOnDisk, m_service->sizeOnDisk(model));
    EXPECT_EQ(seen.back(), final) << "no progress report after the final state";
    bool sawProgress = false;
    for (const auto &state : seen)
        sawProgress =
            sawProgress || (state.kind == ModelDownloadState::Kind::Downloading && state.progress > 0);
    EXPECT_TRUE(sawProgress);

    const QString folder = m_service->modelDirectory(model);
    for (const char *name : {"config.json", "tokenizer.json", "tokenizer_config.json", "model.safetensors"})
        EXPECT_TRUE(QFile::exists(folder + '/' + name)) << name;
    const auto record = ModelFolder::readDownloadRecord(folder);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->revision, commit);
    EXPECT_TRUE(record->finished);
    EXPECT_EQ(requestsFor("/tree/main"), 0) << "the listing and every file use the pinned commit";
    EXPECT_GE(requestsFor("/resolve/" + commit + "/config.json"), 1);
    EXPECT_EQ(requestsFor("/revision/main"), 1);

    // The hub goes away: the downloaded folder still loads and answers.
    m_hub->stop();
    m_service->loadModel(model);
    ASSERT_TRUE(
        test::waitUntil([&] { return m_service->loadState(model.id).kind != ModelLoadState::Kind::Loading; },
                        std::chrono::seconds(120)));
    EXPECT_EQ(m_service->loadState(model.id), ModelLoadState::loaded())
        << m_service->loadState(model.id).message.toStdString();
    auto stream = m_service->generate(model, "hello");
    ASSERT_TRUE(test::waitUntil([&] { return stream->isEnded(); }, std::chrono::seconds(120)));
    EXPECT_EQ(stream->end().kind, StreamEnd::Kind::Finished);
    EXPECT_EQ(stream->events().size(), 1);
}

TEST_F(ModelDownloadTest, SecondPressChangesNothingAndCancellingIdleDoesNothing)
{
    m_service->cancelDownload(model);
    EXPECT_EQ(m_service->downloadState(model.id), ModelDownloadState::notDownloaded());
    m_service->download(model);
    m_service->download(model);
    ASSERT_TRUE(
        test::waitUntil([&] { return !m_service->isDownloading(model.id); }, std::chrono::seconds(120)));
    EXPECT_EQ(requestsFor("/revision/main"), 1);
    EXPECT_EQ(m_service->downloadState(model.id).kind, ModelDownloadState::Kind::Downloaded);
}

TEST_F(ModelDownloadTest, FailuresShowTheirDescription)
{
    // A repository without model files is no downloaded model.
    downloadAndWait(notesOnly);
    EXPECT_EQ(m_service->downloadState(notesOnly.id).kind, ModelDownloadState::Kind::Failed);
    EXPECT_TRUE(m_service->downloadState(notesOnly.id).message.contains("no complete model"));
    test::await(m_service->refreshDownloadStates());
    EXPECT_EQ(m_service->downloadState(notesOnly.id), ModelDownloadState::notDownloaded());

    // A damaged file fails verification and is not put in place.
    ASSERT_TRUE(m_hub->setFaults({{"corrupt", QJsonArray{"model.safetensors"}}}));
    downloadAndWait(model);
    EXPECT_EQ(m_service->downloadState(model.id).kind, ModelDownloadState::Kind::Failed);
    EXPECT_FALSE(QFile::exists(m_service->modelDirectory(model) + "/model.safetensors"));
}

TEST(ModelDownloadAuthTest, RefusedListingNamesStatusAndAddress)
{
    QDir(test::testModelsFolder()).removeRecursively();
    const QString root = test::scratchDir();
    test::copyFolder(test::fixtureModel("chat-tool"), root + "/tests/chat-tool");
    test::StandInHub hub({root, 1000, 10 * 1024 * 1024, QStringLiteral("secret")});
    ModelService::Options options;
    options.catalogPath = test::writeCatalog({model});
    options.hubBaseUrl = hub.url();
    ModelService service(options);
    service.download(model);
    ASSERT_TRUE(test::waitUntil([&] { return !service.isDownloading(model.id); }, std::chrono::seconds(120)));
    const auto state = service.downloadState(model.id);
    EXPECT_EQ(state.kind, ModelDownloadState::Kind::Failed);
    EXPECT_TRUE(state.message.startsWith("HTTP 401 while downloading " + hub.url().toString()))
        << state.message.toStdString();
}

TEST_F(ModelDownloadTest, InterruptedDownloadResumesWithoutFetchingFinishedFilesAgain)
{
    ASSERT_TRUE(m_hub->setFaults({{"status", QJsonObject{{"tokenizer.json", 503}}}}));
    downloadAndWait(model);
    const auto failed = m_service->downloadState(model.id);
    ASSERT_EQ(failed.kind, ModelDownloadState::Kind::Failed);
    EXPECT_TRUE(failed.message.startsWith("HTTP 503 while downloading")) << failed.message.toStdString();
    const QString folder = m_service->modelDirectory(model);
    EXPECT_TRUE(QFile::exists(folder + "/model.safetensors")) << "finished files stay";
    test::await(m_service->refreshDownloadStates());
    EXPECT_EQ(m_service->downloadState(model.id), ModelDownloadState::notDownloaded());

    ASSERT_TRUE(m_hub->setFaults({}));
    const int weightFetches = requestsFor("model.safetensors");
    downloadAndWait(model);
    EXPECT_EQ(m_service->downloadState(model.id).kind, ModelDownloadState::Kind::Downloaded);
    EXPECT_EQ(requestsFor("model.safetensors"), weightFetches) << "the weights were not fetched again";
    EXPECT_TRUE(ModelFolder::isComplete(folder));
}

TEST_F(ModelDownloadTest, CancellingAFirstDownloadLeavesNoFolder)
{
    ASSERT_TRUE(m_hub->setFaults({{"slow", QJsonArray{"model.safetensors"}}}));
    m_service->download(model);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto s = m_service->downloadState(model.id);
            return s.kind == ModelDownloadState::Kind::Downloading && s.progress > 0;
        },
        std::chrono::seconds(120)));
    m_service->cancelDownload(model);
    ASSERT_TRUE(
        test::waitUntil([&] { return !m_service->isDownloading(model.id); }, std::chrono::seconds(120)));
    EXPECT_EQ(m_service->downloadState(model.id), ModelDownloadState::notDownloaded());
    EXPECT_EQ(m_service->loadState(model.id), ModelLoadState::notLoaded());
    EXPECT_FALSE(QDir(m_service->modelDirectory(model)).exists());
}

TEST_F(ModelDownloadTest, CancellingARepeatedDownloadKeepsTheCompleteModel)
{
    downloadAndWait(model);
    ASSERT_EQ(m_service->downloadState(model.id).kind, ModelDownloadState::Kind::Downloaded);
    m_service->loadModel(model);
    ASSERT_TRUE(test::waitUntil([&] { return m_service->loadState(model.id) == ModelLoadState::loaded(); },
                                std::chrono::seconds(120)));
    const QString folder = m_service->modelDirectory(model);
    const QByteArray oldTokenizerConfig = [&] {
        QFile f(folder + "/tokenizer_config.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // The hub gains a template file (fetched whole) and a changed tokenizer
    // config (still arriving) when the user cancels.
    writeHubFile("tests/chat-tool/chat_template.jinja", "{{ messages }}");
    writeHubFile("tests/chat-tool/tokenizer_config.json", oldTokenizerConfig + "\n\n");
    ASSERT_TRUE(m_hub->setFaults({{"slow", QJsonArray{"tokenizer_config.json"}}}));
    m_service->download(model);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(folder + "/chat_template.jinja"); },
                                std::chrono::seconds(120)));
    m_service->cancelDownload(model);
    ASSERT_TRUE(
        test::waitUntil([&] { return !m_service->isDownloading(model.id); }, std::chrono::seconds(120)));

    EXPECT_FALSE(QFile::exists(folder + "/chat_template.jinja")) << "the file this download wrote is gone";
    QFile config(folder + "/tokenizer_config.json");
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(config.readAll(), oldTokenizerConfig);
    EXPECT_TRUE(ModelFolder::isComplete(folder));
    EXPECT_EQ(m_service->downloadState(model.id).kind, ModelDownloadState::Kind::Downloaded);
    EXPECT_EQ(m_service->loadState(model.id), ModelLoadState::loaded());
}
