#include "timeline/panels/SearchPanelModel.h"

#include "core/Preferences.h"

#include <algorithm>

namespace quelton {

SearchPanelModel::SearchPanelModel(QObject *parent) : QObject(parent) {}

QString SearchPanelModel::filterText(SourceFilter filter)
{
    switch (filter) {
    case SourceFilter::all:
        return QStringLiteral("All");
    case SourceFilter::video:
        return QStringLiteral("Video");
    case SourceFilter::audio:
        return QStringLiteral("Audio");
    }
    return {};
}

void SearchPanelModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    m_didSearch = false;
    m_didAskAI = false;
    emit searchTextEdited(text);
    emit changed();
}

void SearchPanelModel::setInputs(const Inputs &inputs)
{
    m_inputs = inputs;
    emit changed();
}

void SearchPanelModel::setSourceFilter(SourceFilter filter)
{
    m_sourceFilter = filter;
    emit changed();
}

QList<SearchResult> SearchPanelModel::filteredResults() const
{
    if (m_sourceFilter == SourceFilter::all)
        return m_inputs.results;
    const SegmentSourceType wanted =
        m_sourceFilter == SourceFilter::video ? SegmentSourceType::Ocr : SegmentSourceType::Audio;
    QList<SearchResult> kept;
    for (const SearchResult &result : m_inputs.results) {
        if (result.sourceType == wanted)
            kept.append(result);
    }
    return kept;
}

bool SearchPanelModel::showsContent() const
{
    if (m_inputs.mode == SearchMode::search)
        return m_inputs.isSearching || !m_inputs.results.isEmpty() || m_didSearch;
    return !m_inputs.hasLoadedChatModel || m_inputs.isAskAIGenerating || !m_inputs.askAICitations.isEmpty() ||
           !m_inputs.askAIAnswer.isEmpty() || !m_inputs.askAIErrorMessage.isNull() || m_didAskAI;
}

SearchPanelModel::ListState SearchPanelModel::listState() const
{
    if (!filteredResults().isEmpty())
        return ListState::list;
    if (m_inputs.isSearching)
        return ListState::searching;
    if (m_didSearch)
        return ListState::noResults;
    return ListState::nothing;
}

QString SearchPanelModel::noResultsText() const
{
    if (m_sourceFilter == SourceFilter::all)
        return QStringLiteral("No results found");
    return QStringLiteral("No %1 results found").arg(filterText(m_sourceFilter).toLower());
}

double SearchPanelModel::listHeight(qsizetype count)
{
    return std::min(94.0 * double(count) + 12.0, 430.0);
}

SearchPanelModel::AskAIBlock SearchPanelModel::askAIBlock() const
{
    if (!m_inputs.hasLoadedChatModel)
        return AskAIBlock::modelPrompt;
    if (!m_inputs.askAIErrorMessage.isNull())
        return AskAIBlock::error;
    if (m_inputs.isAskAIGenerating || !m_inputs.askAIAnswer.isEmpty() || !m_inputs.askAICitations.isEmpty())
        return AskAIBlock::answer;
    return AskAIBlock::nothing;
}

QString SearchPanelModel::placeholder() const
{
    return m_inputs.mode == SearchMode::askAI ? QStringLiteral("Ask a question about your history…")
                                              : QStringLiteral("Search your history…");
}

void SearchPanelModel::submit()
{
    if (m_searchText.isEmpty())
        return;
    if (m_inputs.mode == SearchMode::askAI) {
        if (!m_inputs.hasLoadedChatModel)
            return;
        m_didAskAI = true;
        emit changed();
        emit askAIRequested();
        return;
    }
    m_didSearch = true;
    emit changed();
    emit searchRequested();
}

void SearchPanelModel::finishDrag()
{
    Preferences::instance().setValue(QStringLiteral("Quelt.SearchPanelX"), m_offset.width());
    Preferences::instance().setValue(QStringLiteral("Quelt.SearchPanelY"), m_offset.height());
}

} // namespace quelton
