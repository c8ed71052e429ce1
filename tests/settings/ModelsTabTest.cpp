// The models tab on a real model service with tiny random-weight model
// folders: the catalogue list, each row's controls, the chat-model picker,
// deleting, and the test chat streaming a tool call.
#include "AssistantTestSupport.h"
#include "assistant/ModelService.h"
#include "core/Preferences.h"
#include "settings/ModelsTabViewModel.h"
#include "store/ByteCountFormat.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelton;
using Action = ModelsTabViewModel::RowAction;
using Button = ModelsTabViewModel::RowButton;
using Status = ModelsTabViewModel::RowControls::Status;
using ChatKind = ModelsTabViewModel::ChatEntry::Kind;

namespace {

const ModelCatalogEntry toolModel = test::testEntry(QStringLiteral("tests/chat-tool"), true);
const ModelCatalogEntry loopModel = test::testEntry(QStringLiteral("tests/chat-loop"));
const ModelCatalogEntry missingModel = test::testEntry(QStringLiteral("other/missing"));

QStringList ids(const QList<ModelCatalogEntry> &entries)
{
    QStringList list;
    for (const ModelCatalogEntry &entry : entries)
        list << entry.id;
    return list;
}

class ModelsTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing here may reach a hub.
        test::startWithoutModels();
        ModelService::Options options;
        options.catalogPath = test::writeCatalog({toolModel, loopModel, missingModel});
        options.modelThreads = 2;
        test::installFixtureModel(QStringLiteral("chat-tool"), toolModel.id);
        service = std::make_unique<ModelService>(options);
        tab = std::make_unique<ModelsTabViewModel>(service.get());
        test::await(service->refreshDownloadStates());
    }
    void TearDown() override
    {
        tab.reset();
        service.reset();
        Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
        qunsetenv("QUELTON_HUB_URL");
    }
    bool load(const ModelCatalogEntry &entry)
    {
        tab->performRowAction(entry, Action::Load);
        return test::waitUntil(
            [&] { return service->loadState(entry.id).kind == ModelLoadState::Kind::Loaded; },
            std::chrono::seconds(60));
    }

    std::unique_ptr<ModelService> service;
    std::unique_ptr<ModelsTabViewModel> tab;
};

} // namespace

TEST(ModelsTabTexts, ContextLabelsAndFacts)
{
    const std::pair<int, const char *> labels[] = {
        {999, "999"}, {1000, "1K"}, {4096, "4K"}, {32768, "32K"}, {131072, "131K"}};
    for (auto [length, label] : labels)
        EXPECT_EQ(ModelsTabViewModel::contextLengthLabel(length), QString::fromLatin1(label)) << length;
    ModelCatalogEntry entry = toolModel;
    entry.quantLabel = QStringLiteral("4-bit");
    entry.fileSizeBytes = 2'300'000'000;
    entry.contextLength = 32768;
    entry.recommendedMinRAMGB = 8;
    EXPECT_EQ(ModelsTabViewModel::factsLine(entry), QStringLiteral("4-bit · ") +
                                                        formatByteCount(2'300'000'000) +
                                                        QStringLiteral(" · 32K ctx · min 8 GB RAM"));
    EXPECT_EQ(ModelsTabViewModel::callLine(QStringLiteral("assign_task"),
                                           QJsonObject{{"assignee", "Bob"}, {"task", "Ship it"}}),
              QStringLiteral("assign_task(assignee: \"Bob\", task: \"Ship it\")"));
    EXPECT_EQ(ModelsTabViewModel::callLine(QStringLiteral("ping"), {}), QStringLiteral("ping()"));
}

TEST_F(ModelsTab, CatalogueTabsAndSearch)
{
    EXPECT_EQ(ids(tab->filteredEntries()), (QStringList{loopModel.id, missingModel.id}));
    tab->setCatalogTabIndex(1);
    EXPECT_EQ(ids(tab->filteredEntries()), QStringList{toolModel.id});
    tab->setSearchText(QStringLiteral("LOOP"));
    EXPECT_TRUE(tab->filteredEntries().isEmpty());
    EXPECT_EQ(tab->emptyListText(), QStringLiteral("No models downloaded yet."));
    tab->setCatalogTabIndex(0);
    EXPECT_EQ(ids(tab->filteredEntries()), QStringList{loopModel.id}); // case does not matter
    tab->setSearchText(QStringLiteral("other"));                       // the repository owner is not searched
    EXPECT_TRUE(tab->filteredEntries().isEmpty());
    EXPECT_EQ(tab->emptyListText(), QStringLiteral("No matching models."));
    tab->setSearchText(QStringLiteral(" ")); // blanks are searched as typed
    EXPECT_TRUE(tab->filteredEntries().isEmpty());
}

TEST_F(ModelsTab, RowControlsFollowTheDownloadAndLoadStates)
{
    EXPECT_EQ(tab->rowControls(loopModel).buttons,
              (QList<Button>{{QStringLiteral("Download"), Action::Download}}));
    EXPECT_EQ(
        tab->rowControls(toolModel).buttons,
        (QList<Button>{{QStringLiteral("Load"), Action::Load}, {QStringLiteral("Delete"), Action::Delete}}));
    EXPECT_FALSE(tab->isPickerEnabled());
    EXPECT_EQ(tab->pickerPlaceholder(), QStringLiteral("Load a model below first"));

    tab->performRowAction(toolModel, Action::Load);
    // A tiny model may finish loading before the next line: the loading
    // state's controls are in the table test below.
    if (service->loadState(toolModel.id).kind == ModelLoadState::Kind::Loading) {
        int deleteRequests = 0;
        QObject::connect(tab.get(), &ModelsTabViewModel::deleteRequested, [&] { ++deleteRequests; });
        tab->performRowAction(toolModel, Action::Delete);
        EXPECT_EQ(deleteRequests, 0);
    }

    ASSERT_TRUE(
        test::waitUntil([&] { return service->loadState(toolModel.id).kind == ModelLoadState::Kind::Loaded; },
                        std::chrono::seconds(60)));
    const auto loaded = tab->rowControls(toolModel);
    EXPECT_EQ(loaded.status, Status::Loaded);
    EXPECT_EQ(loaded.statusText, QStringLiteral("Loaded"));
    EXPECT_EQ(loaded.buttons, (QList<Button>{{QStringLiteral("Unload"), Action::Unload},
                                             {QStringLiteral("Delete"), Action::Delete}}));
    EXPECT_TRUE(tab->isPickerEnabled());
    EXPECT_EQ(tab->pickerPlaceholder(), QStringLiteral("None selected"));
    EXPECT_EQ(ids(tab->loadedEntries()), QStringList{toolModel.id});

    tab->performRowAction(toolModel, Action::Unload);
    EXPECT_EQ(tab->rowControls(toolModel).buttons.first().label, QStringLiteral("Load"));
    EXPECT_FALSE(tab->isPickerEnabled());
}

TEST(ModelsTabRows, ControlsForEachState)
{
    using D = ModelDownloadState;
    using L = ModelLoadState;
    const Button del{QStringLiteral("Delete"), Action::Delete};
    struct Case
    {
        const char *name;
        D download;
        L load;
        Status status;
        QString text;
        QList<Button> buttons;
    } cases[] = {
        {"not downloaded",
         D::notDownloaded(),
         L::loaded(),
         Status::None,
         {},
         {{QStringLiteral("Download"), Action::Download}}},
        {"downloading",
         D::downloading(1.7),
         L::notLoaded(),
         Status::Progress,
         {},
         {{QStringLiteral("Cancel"), Action::Cancel}}},
        {"download failed",
         D::failed(QStringLiteral("404")),
         L::notLoaded(),
         Status::Failed,
         QStringLiteral("Failed"),
         {{QStringLiteral("Retry"), Action::RetryDownload}}},
        {"downloaded",
         D::downloaded(10),
         L::notLoaded(),
         Status::None,
         {},
         {{QStringLiteral("Load"), Action::Load}, del}},
        // While it loads, the model cannot be deleted from under the load.
        {"loading",
         D::downloaded(10),
         L::loading(),
         Status::Busy,
         {},
         {{QStringLiteral("Delete"), Action::Delete, false}}},
        {"loaded",
         D::downloaded(10),
         L::loaded(),
         Status::Loaded,
         QStringLiteral("Loaded"),
         {{QStringLiteral("Unload"), Action::Unload}, del}},
        {"load failed",
         D::downloaded(10),
         L::failed(QStringLiteral("bad")),
         Status::Failed,
         QStringLiteral("Load failed"),
         {{QStringLiteral("Retry"), Action::RetryLoad}, del}},
    };
    for (const Case &c : cases) {
        const auto controls = ModelsTabViewModel::controlsFor(c.download, c.load);
        EXPECT_EQ(controls.status, c.status) << c.name;
        EXPECT_EQ(controls.statusText, c.text) << c.name;
        EXPECT_EQ(controls.buttons, c.buttons) << c.name;
    }
    EXPECT_EQ(ModelsTabViewModel::controlsFor(D::downloading(1.7), L::notLoaded()).progress, 1.0); // clamped
    EXPECT_EQ(ModelsTabViewModel::controlsFor(D::failed(QStringLiteral("404")), L::notLoaded()).tooltip,
              QStringLiteral("404"));
}

TEST_F(ModelsTab, DeletingALoadedChatModelUnloadsItAndKeepsTheChoice)
{
    ASSERT_TRUE(load(toolModel));
    tab->setChatModelID(toolModel.id);
    tab->confirmDelete(toolModel);
    ASSERT_TRUE(test::waitUntil([&] {
        return service->downloadState(toolModel.id).kind == ModelDownloadState::Kind::NotDownloaded;
    }));
    EXPECT_EQ(service->loadState(toolModel.id).kind, ModelLoadState::Kind::NotLoaded);
    EXPECT_EQ(tab->chatModelID(), toolModel.id);
    EXPECT_TRUE(tab->loadedEntries().isEmpty());
    EXPECT_FALSE(QDir(service->modelDirectory(toolModel)).exists());
}

TEST_F(ModelsTab, TestChatStreamsAToolCallAndReportsAModelThatIsNotLoaded)
{
    EXPECT_FALSE(tab->hasChatModel());
    tab->setChatInput(QStringLiteral("hello"));
    EXPECT_FALSE(tab->canSend());

    // Chosen but not loaded: the stream ends at once with the service's error.
    tab->setChatModelID(toolModel.id);
    tab->setChatInput(QStringLiteral("  \n "));
    EXPECT_FALSE(tab->canSend());
    tab->setChatInput(QStringLiteral("  hi there \n"));
    ASSERT_TRUE(tab->canSend());
    tab->sendTestMessage();
    ASSERT_TRUE(test::waitUntil([&] { return !tab->isGenerating(); }));
    ASSERT_EQ(tab->chatEntries().size(), 2);
    EXPECT_EQ(tab->chatEntries()[0].text, QStringLiteral("hi there"));
    EXPECT_TRUE(tab->chatInput().isEmpty());
    EXPECT_EQ(tab->chatEntries()[1].kind, ChatKind::Error);
    EXPECT_EQ(tab->chatEntries()[1].text,
              QStringLiteral("Model is not loaded into memory. Call loadModel(_:) first."));

    ASSERT_TRUE(load(toolModel));
    tab->setEnableTestTool(true);
    tab->setChatInput(QStringLiteral("Bob should ship the release"));
    tab->sendTestMessage();
    EXPECT_TRUE(tab->isGenerating());
    EXPECT_FALSE(tab->canSend()); // one generation at a time
    ASSERT_TRUE(test::waitUntil([&] { return !tab->isGenerating(); }, std::chrono::seconds(60)));
    ASSERT_EQ(tab->chatEntries().size(), 4);
    const auto &call = tab->chatEntries()[3];
    EXPECT_EQ(call.kind, ChatKind::ToolCall);
    EXPECT_EQ(ModelsTabViewModel::callLine(call.toolName, call.arguments),
              QStringLiteral("assign_task(assignee: \"Bob\", task: \"Ship the release\")"));
}
