#pragma once

#include "assistant/ToolDefinition.h"
#include "index/SearchResult.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quelton {

class DatabaseManager;
class EmbeddingService;

// The state of one Ask AI question: the numbered citation list, the tool-call
// budget and the answer text since the last tool call; and the three search
// tools the model may call, each answering plain Russian text for the model.
//
// Tool arguments are checked before anything reaches the search or the
// store: "query" must be a string of at most MaxQueryLength characters,
// "citationNumber" a whole JSON number; anything else fails the question with
// AskAIError::InvalidToolArguments. Model output is only ever searched for:
// nothing it writes is run, opened or fetched.
//
// Threads: the GUI thread only.
class AskAIAgentTurn
{
public:
    static constexpr qint64 BudgetTextFromCall = 7; // calls 7..9 get the budget text
    static constexpr qint64 FailingCall = 10;       // call 10 ends the question
    static constexpr int SearchLimit = 15;
    static constexpr int MaxQueryLength = 1000;

    AskAIAgentTurn(EmbeddingService *embeddingService, DatabaseManager *databaseManager);

    // The three tool definitions, in order: search_recordings, expand_context,
    // get_screen_text.
    static const QList<ToolDefinition> &makeTools();

    // Runs one tool call (name as the model wrote it, its argument object) and
    // returns the text for the model. Throws AskAIError for the budget and
    // for arguments that cannot be used.
    QCoro::Task<QString> handleToolCall(QString name, QJsonObject arguments);

    const QList<SearchResult> &citations() const { return m_citations; }
    qint64 toolCallCount() const { return m_toolCallCount; }
    const QString &currentTurnText() const { return m_currentTurnText; }
    void appendTurnText(const QString &text) { m_currentTurnText += text; }

    // One line of a search result: "[N] (dd.MM HH:mm, source, match) text",
    // N = base + position + 1, the time in the local time zone.
    static QString formatCitationLine(int position, const SearchResult &hit, int base);

    QCoro::Task<QString> searchRecordings(QString query);
    QCoro::Task<QString> expandContext(qint64 citationNumber);
    QCoro::Task<QString> getScreenText(qint64 citationNumber);

private:
    EmbeddingService *m_embeddingService;
    DatabaseManager *m_databaseManager;
    QList<SearchResult> m_citations;
    qint64 m_toolCallCount = 0;
    QString m_currentTurnText;
};

} // namespace quelton
