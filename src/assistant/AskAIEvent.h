#pragma once

#include "index/SearchResult.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace quelton {

// One event of an Ask AI answer. Plain value.
struct AskAIEvent
{
    enum class Kind
    {
        Citations = 0, // `citations`: the question's whole citation list; element i is number i + 1
        ToolCall,      // `toolName`, `toolArguments` (rendered), `toolResult` (what the model read)
        AnswerChunk,   // `text`: a piece of model output as it streams, unchanged
        FinalAnswer,   // `text`: the answer after the last tool call; `citedNumbers` it cites
    };
    Kind kind = Kind::AnswerChunk;
    QList<SearchResult> citations;
    QString toolName;
    QString toolArguments;
    QString toolResult;
    QString text;
    QList<qint64> citedNumbers;

    static AskAIEvent citationList(const QList<SearchResult> &citations)
    {
        AskAIEvent e;
        e.kind = Kind::Citations;
        e.citations = citations;
        return e;
    }
    static AskAIEvent toolCall(const QString &name, const QString &arguments, const QString &result)
    {
        AskAIEvent e;
        e.kind = Kind::ToolCall;
        e.toolName = name;
        e.toolArguments = arguments;
        e.toolResult = result;
        return e;
    }
    static AskAIEvent answerChunk(const QString &text)
    {
        AskAIEvent e;
        e.kind = Kind::AnswerChunk;
        e.text = text;
        return e;
    }
    static AskAIEvent finalAnswer(const QString &text, const QList<qint64> &cited)
    {
        AskAIEvent e;
        e.kind = Kind::FinalAnswer;
        e.text = text;
        e.citedNumbers = cited;
        return e;
    }
    bool operator==(const AskAIEvent &) const = default;
};

} // namespace quelton

Q_DECLARE_METATYPE(quelton::AskAIEvent)
