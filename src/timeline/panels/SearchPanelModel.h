#pragma once

#include "index/SearchResult.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>

namespace quelton {

// Which of the two things the search panel does.
enum class SearchMode
{
    search,
    askAI,
};

// The presentation state of the search panel: the text as typed, whether a
// search or a question was submitted for it, the source filter, what the
// content area shows, and the list's height. The hits and the Ask AI state
// come from the owner (SearchController); actions go back through signals.
//
// Threads: the GUI thread.
class SearchPanelModel : public QObject
{
    Q_OBJECT
public:
    enum class SourceFilter
    {
        all,
        video,
        audio,
    };
    static QString filterText(SourceFilter filter); // "All", "Video", "Audio"

    // What the search-mode list area shows.
    enum class ListState
    {
        nothing,
        list,
        searching,
        noResults,
    };
    // What the Ask AI content shows.
    enum class AskAIBlock
    {
        nothing,
        modelPrompt,
        error,
        answer,
    };

    // The owner's values the panel shows.
    struct Inputs
    {
        SearchMode mode = SearchMode::search;
        bool isSearching = false;
        QList<SearchResult> results;
        QList<SearchResult> askAICitations;
        QString askAIAnswer;
        bool isAskAIGenerating = false;
        QString askAIErrorMessage; // null when none
        bool hasLoadedChatModel = false;
    };

    explicit SearchPanelModel(QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    // Every change of the text (typing, clearing, the owner) forgets the
    // last submit.
    void setSearchText(const QString &text);
    const Inputs &inputs() const { return m_inputs; }
    void setInputs(const Inputs &inputs);

    SourceFilter sourceFilter() const { return m_sourceFilter; }
    void setSourceFilter(SourceFilter filter);
    bool didSearch() const { return m_didSearch; }
    bool didAskAI() const { return m_didAskAI; }

    QList<SearchResult> filteredResults() const;
    bool showsContent() const;
    ListState listState() const;
    QString noResultsText() const;
    // min(94 × n + 12, 430) points.
    static double listHeight(qsizetype count);
    AskAIBlock askAIBlock() const;
    QString placeholder() const;

    // Return in the field.
    void submit();
    // The panel's offset from its centred place; stored at the end of a drag.
    QSizeF offset() const { return m_offset; }
    void setOffset(const QSizeF &offset) { m_offset = offset; }
    void finishDrag();

signals:
    void changed();
    void searchRequested();
    void askAIRequested();
    void searchTextEdited(const QString &text);

private:
    QString m_searchText;
    Inputs m_inputs;
    SourceFilter m_sourceFilter = SourceFilter::all;
    bool m_didSearch = false;
    bool m_didAskAI = false;
    QSizeF m_offset;
};

} // namespace quelton
