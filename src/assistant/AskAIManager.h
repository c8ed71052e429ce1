#pragma once

#include "assistant/AskAIStream.h"
#include "ml/runtime/GenerationSettings.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quelton {

class DatabaseManager;
class EmbeddingService;
class ModelService;

// The entry point of Ask AI: ask() answers one question with the chosen chat
// model in a fresh chat session (the system prompt, the three search tools
// of AskAIAgentTurn, a tool-call budget) and streams the model's text, every
// tool call with its result and the citation list, and at the end the final
// answer with the citation numbers it uses. Nothing of a question is kept
// for the next one.
//
// The chat session runs on a worker through ModelService's per-model queue
// (one generation at a time per model). Each tool call hops to the GUI
// thread, where the turn runs the tool; the worker waits for the result or
// for the question to be cancelled, so a cancel or the manager's destruction
// never waits on a tool call.
//
// Threads: the GUI thread.
class AskAIManager : public QObject
{
    Q_OBJECT
public:
    // `databaseManager` serves the screen-text tool.
    AskAIManager(EmbeddingService *embeddingService, ModelService *modelService,
                 DatabaseManager *databaseManager, QObject *parent = nullptr);
    // Cancels every running question and waits until their workers stopped.
    ~AskAIManager() override;

    EmbeddingService *embeddingService() const { return m_embeddingService; }
    ModelService *modelService() const { return m_modelService; }

    // Starts answering `question`. Without a loaded chat model the stream
    // ends (queued) with AskAIError::noModelSelected and no event.
    std::unique_ptr<AskAIStream> ask(const QString &question);

    static const QString &systemPrompt();
    // No token limit, temperature 0.6, top-p 1, everything else off.
    static ml::GenerationSettings generationSettings();
    // "key: kind(value)" per argument, in the given order: string("text"),
    // int(3), double(2.5), bool(true), null, array([...]), object([...]).
    static QStringList formatToolArguments(const QList<QPair<QString, QJsonValue>> &arguments);
    // The text inside the first <final_answer> (any case) up to the first
    // closing tag or the end, trimmed; the whole text trimmed when there is none.
    static QString extractFinalAnswer(const QString &text);
    // Every "[digits]" number once, in order of first appearance; numbers
    // beyond 64 bits are skipped.
    static QList<qint64> extractCitedNumbers(const QString &text);

private:
    EmbeddingService *m_embeddingService;
    ModelService *m_modelService;
    DatabaseManager *m_databaseManager;
    std::vector<std::weak_ptr<ModelJobQueue::Ticket>> m_questions;
    QList<QPointer<AskAIStream>> m_streams;
};

} // namespace quelton
