// The search panel's rules: submitting, the filter, what the content area
// and the list show, and the stored position.
#include "core/Preferences.h"
#include "timeline/panels/SearchPanelModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelton;
using Filter = SearchPanelModel::SourceFilter;
using List = SearchPanelModel::ListState;
using Block = SearchPanelModel::AskAIBlock;

namespace {

SearchResult hit(qint64 id, SegmentSourceType source)
{
    SearchResult result;
    result.id = id;
    result.sourceType = source;
    return result;
}

} // namespace

TEST(SearchPanel, SubmittingAndTheListStates)
{
    SearchPanelModel panel;
    QSignalSpy searches(&panel, &SearchPanelModel::searchRequested);
    panel.submit(); // empty text: nothing
    EXPECT_EQ(searches.size(), 0);
    EXPECT_FALSE(panel.showsContent());

    panel.setSearchText(QStringLiteral("   ")); // blanks are searched
    panel.submit();
    EXPECT_EQ(searches.size(), 1);
    EXPECT_TRUE(panel.didSearch());
    SearchPanelModel::Inputs inputs;
    inputs.isSearching = true;
    panel.setInputs(inputs);
    EXPECT_EQ(panel.listState(), List::searching);
    inputs.isSearching = false;
    panel.setInputs(inputs);
    EXPECT_EQ(panel.listState(), List::noResults);
    EXPECT_EQ(panel.noResultsText(), QStringLiteral("No results found"));
    EXPECT_TRUE(panel.showsContent());
    panel.setSearchText(QStringLiteral("  x")); // a change forgets the submit
    EXPECT_FALSE(panel.showsContent());

    inputs.results = {hit(1, SegmentSourceType::Audio), hit(2, SegmentSourceType::Audio)};
    panel.setInputs(inputs);
    EXPECT_EQ(panel.listState(), List::list);
    panel.setSourceFilter(Filter::video);
    EXPECT_TRUE(panel.filteredResults().isEmpty());
    EXPECT_EQ(panel.listState(), List::nothing); // no submit for this text
    panel.submit();
    EXPECT_EQ(panel.listState(), List::noResults);
    EXPECT_EQ(panel.noResultsText(), QStringLiteral("No video results found"));
    panel.setSourceFilter(Filter::audio);
    EXPECT_EQ(panel.filteredResults().size(), 2);

    for (auto [count, height] : {std::pair{1, 106.0}, {4, 388.0}, {5, 430.0}, {40, 430.0}})
        EXPECT_EQ(SearchPanelModel::listHeight(count), height) << count;
}

TEST(SearchPanel, AskAIContentAndSubmit)
{
    SearchPanelModel panel;
    QSignalSpy questions(&panel, &SearchPanelModel::askAIRequested);
    SearchPanelModel::Inputs inputs;
    inputs.mode = SearchMode::askAI;
    panel.setInputs(inputs);
    EXPECT_TRUE(panel.showsContent()); // the model prompt at once
    EXPECT_EQ(panel.askAIBlock(), Block::modelPrompt);
    panel.setSearchText(QStringLiteral("why?"));
    panel.submit(); // no model: nothing
    EXPECT_EQ(questions.size(), 0);

    inputs.hasLoadedChatModel = true;
    inputs.askAIAnswer = QStringLiteral("partial");
    inputs.askAIErrorMessage =
        QStringLiteral("The model kept calling tools past the safety limit without answering.");
    panel.setInputs(inputs);
    EXPECT_EQ(panel.askAIBlock(), Block::error); // the error wins over the answer
    inputs.askAIErrorMessage = QString();
    panel.setInputs(inputs);
    EXPECT_EQ(panel.askAIBlock(), Block::answer);
    panel.submit();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(panel.placeholder(), QStringLiteral("Ask a question about your history…"));
}

TEST(SearchPanel, DragEndStoresThePosition)
{
    SearchPanelModel panel;
    panel.setOffset(QSizeF(-40, 25));
    panel.finishDrag();
    EXPECT_EQ(Preferences::instance().value(QStringLiteral("Quelt.SearchPanelX")).toDouble(), -40);
    EXPECT_EQ(Preferences::instance().value(QStringLiteral("Quelt.SearchPanelY")).toDouble(), 25);
}
