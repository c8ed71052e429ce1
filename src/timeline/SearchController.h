#pragma once

#include "index/SearchResult.h"
#include "timeline/panels/SearchPanelModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace quelton {

class AskAIManager;
class AskAIStream;
class EmbeddingService;
class ModelService;
class TimelineController;
struct AskAIEvent;
struct StreamEnd;

// The timeline window's search and Ask AI: the search over transcripts and
// screen text (exact words, newest first, at most 20), the Ask AI question
// streamed into the answer and its citations, whether a chat model is
// loaded, and opening a hit (a five-minute viewport around it, the player
// moved there, the screen text or the transcript marked).
//
// A newer search or question supersedes the running one: its late results
// are dropped and a superseded question is cancelled.
//
// Threads: the GUI thread.
class SearchController : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        EmbeddingService *embeddingService = nullptr;
        ModelService *modelService = nullptr;
        AskAIManager *askAIManager = nullptr;
        // The timeline's data side; null in a window that shows no timeline.
        TimelineController *timeline = nullptr;
    };

    SearchController(Services services, QObject *parent = nullptr);
    ~SearchController() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    SearchMode searchMode() const { return m_searchMode; }
    // Ask AI can be chosen only while a chat model is loaded.
    void setSearchMode(SearchMode mode);
    const QList<SearchResult> &searchResults() const { return m_searchResults; }
    bool isSearching() const { return m_isSearching; }
    const QList<SearchResult> &askAICitations() const { return m_askAICitations; }
    QString askAIAnswer() const { return m_askAIAnswer; }
    bool isAskAIGenerating() const { return m_isAskAIGenerating; }
    QString askAIErrorMessage() const { return m_askAIErrorMessage; }
    bool hasLoadedChatModel() const;
    QString searchOCRHighlightQuery() const { return m_searchOCRHighlightQuery; }
    // The panel's view of all this.
    SearchPanelModel::Inputs panelInputs() const;

    bool searchOnlyMode() const { return m_searchOnlyMode; }
    void setSearchOnlyMode(bool searchOnly) { m_searchOnlyMode = searchOnly; }
    // Ends the window's search-only state (the shell gives it its screen).
    void setOnTimelineWillStart(std::function<void()> callback)
    {
        m_onTimelineWillStart = std::move(callback);
    }
    // Starts the timeline when the first hit is opened in search-only mode.
    void setOnTimelineStart(std::function<void()> callback) { m_onTimelineStart = std::move(callback); }

    void performSearch();
    void askAI();
    void openSearchResult(const SearchResult &result);
    void seekToSearchResult(const SearchResult &result);

signals:
    void changed();
    void highlightChanged();
    // The text field should give up the keyboard focus.
    void focusReleaseRequested();

private:
    QCoro::Task<void> runSearchQuery(quint64 generation, QString query);
    void handleAskAIEvent(const AskAIEvent &event);
    void finishAskAI(const StreamEnd &end);
    void startTimelineFromSearch(const SearchResult &result);

    Services m_services;
    QString m_searchText;
    SearchMode m_searchMode = SearchMode::search;
    QList<SearchResult> m_searchResults;
    bool m_isSearching = false;
    quint64 m_searchGeneration = 0;
    QList<SearchResult> m_askAICitations;
    QString m_askAIAnswer;
    bool m_isAskAIGenerating = false;
    QString m_askAIErrorMessage;
    QPointer<AskAIStream> m_askAIStream;
    bool m_searchOnlyMode = false;
    QString m_searchOCRHighlightQuery;
    std::function<void()> m_onTimelineWillStart;
    std::function<void()> m_onTimelineStart;
};

} // namespace quelton
