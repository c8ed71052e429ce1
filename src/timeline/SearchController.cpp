#include "timeline/SearchController.h"

#include "assistant/AskAIEvent.h"
#include "assistant/AskAIManager.h"
#include "assistant/AskAIStream.h"
#include "assistant/ModelService.h"
#include "assistant/StreamEnd.h"
#include "index/EmbeddingService.h"
#include "store/DebugLog.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineState.h"
#include "timeline/TranscriptPanelController.h"

#include <QTimer>

namespace quelton {

SearchController::SearchController(Services services, QObject *parent) : QObject(parent), m_services(services)
{
    if (ModelService *models = m_services.modelService) {
        const auto followModel = [this] {
            // Ask AI needs a loaded chat model; without one the panel searches.
            if (!hasLoadedChatModel() && m_searchMode == SearchMode::askAI)
                m_searchMode = SearchMode::search;
            emit changed();
        };
        connect(models, &ModelService::chatModelIDChanged, this, followModel);
        connect(models, &ModelService::loadStatesChanged, this, followModel);
    }
}

SearchController::~SearchController()
{
    if (m_askAIStream)
        m_askAIStream->cancel();
}

void SearchController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit changed();
}

void SearchController::setSearchMode(SearchMode mode)
{
    if (mode == SearchMode::askAI && !hasLoadedChatModel())
        return;
    m_searchMode = mode;
    emit changed();
}

bool SearchController::hasLoadedChatModel() const
{
    const ModelService *models = m_services.modelService;
    if (!models || models->chatModelID().isEmpty())
        return false;
    return models->loadState(models->chatModelID()).kind == ModelLoadState::Kind::Loaded;
}

SearchPanelModel::Inputs SearchController::panelInputs() const
{
    SearchPanelModel::Inputs inputs;
    inputs.mode = m_searchMode;
    inputs.isSearching = m_isSearching;
    inputs.results = m_searchResults;
    inputs.askAICitations = m_askAICitations;
    inputs.askAIAnswer = m_askAIAnswer;
    inputs.isAskAIGenerating = m_isAskAIGenerating;
    inputs.askAIErrorMessage = m_askAIErrorMessage;
    inputs.hasLoadedChatModel = hasLoadedChatModel();
    return inputs;
}

void SearchController::performSearch()
{
    if (m_searchText.isEmpty() || !m_services.embeddingService)
        return;
    m_isSearching = true;
    emit changed();
    runSearchQuery(++m_searchGeneration, m_searchText);
}

QCoro::Task<void> SearchController::runSearchQuery(quint64 generation, QString query)
{
    QPointer<SearchController> self(this);
    QPointer<EmbeddingService> embeddings(m_services.embeddingService);
    QList<SearchResult> results = co_await embeddings->search(query, 20, false, false);
    // A newer search owns the fields now: this one's results are dropped.
    if (!self || generation != m_searchGeneration)
        co_return;
    m_searchResults = std::move(results);
    m_isSearching = false;
    emit changed();
}

void SearchController::askAI()
{
    if (m_searchText.isEmpty() || !m_services.askAIManager)
        return;
    if (m_askAIStream) {
        // The older question's late events are not wanted any more.
        disconnect(m_askAIStream, nullptr, this, nullptr);
        m_askAIStream->cancel();
    }
    m_askAICitations.clear();
    m_askAIAnswer.clear();
    m_askAIErrorMessage = QString();
    m_isAskAIGenerating = true;
    emit changed();

    std::unique_ptr<AskAIStream> owned = m_services.askAIManager->ask(m_searchText);
    AskAIStream *stream = owned.release();
    m_askAIStream = stream;
    connect(stream, &AskAIStream::ended, stream, &QObject::deleteLater);
    connect(stream, &AskAIStream::eventReceived, this, &SearchController::handleAskAIEvent);
    connect(stream, &AskAIStream::ended, this, &SearchController::finishAskAI);
    for (const AskAIEvent &event : stream->events())
        handleAskAIEvent(event);
    if (stream->isEnded())
        emit stream->ended(stream->end());
}

void SearchController::handleAskAIEvent(const AskAIEvent &event)
{
    switch (event.kind) {
    case AskAIEvent::Kind::Citations:
        m_askAICitations = event.citations;
        break;
    case AskAIEvent::Kind::ToolCall:
        return;
    case AskAIEvent::Kind::AnswerChunk:
        m_askAIAnswer += event.text;
        break;
    case AskAIEvent::Kind::FinalAnswer:
        m_askAIAnswer = event.text;
        break;
    }
    emit changed();
}

void SearchController::finishAskAI(const StreamEnd &end)
{
    if (end.kind == StreamEnd::Kind::Failed)
        m_askAIErrorMessage = end.error;
    m_isAskAIGenerating = false;
    emit changed();
}

void SearchController::openSearchResult(const SearchResult &result)
{
    if (!m_searchOnlyMode) {
        seekToSearchResult(result);
        return;
    }
    if (m_onTimelineWillStart)
        m_onTimelineWillStart();
    // The window takes its new frame first; the timeline starts on a later turn.
    QTimer::singleShot(0, this, [this, result] { startTimelineFromSearch(result); });
}

void SearchController::startTimelineFromSearch(const SearchResult &result)
{
    m_searchOnlyMode = false;
    if (m_onTimelineStart)
        m_onTimelineStart();
    seekToSearchResult(result);
}

void SearchController::seekToSearchResult(const SearchResult &result)
{
    emit focusReleaseRequested();
    const QDateTime date = result.absoluteTime;
    debugLog(QStringLiteral("🎯 Search seek to ") + date.toUTC().toString(Qt::ISODate));
    TimelineController *timeline = m_services.timeline;
    if (timeline) {
        TimelineState *state = timeline->state();
        state->setViewportStartTime(date.addMSecs(-150'000));
        state->setViewportDuration(300);
        timeline->navigateToDate(date, true);
        state->setShowSearchOCRHighlight(result.sourceType == SegmentSourceType::Ocr);
    }
    m_searchOCRHighlightQuery = m_searchText;
    emit highlightChanged();
    if (result.sourceType == SegmentSourceType::Audio && timeline) {
        const QString query = result.matchType == MatchType::Exact ? m_searchText : QString();
        timeline->transcripts()->openTranscriptForResult(result.recordingID, query, date);
    }
}

} // namespace quelton
