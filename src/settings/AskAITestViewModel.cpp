#include "settings/AskAITestViewModel.h"

#include "assistant/AskAIEvent.h"
#include "assistant/AskAIManager.h"
#include "assistant/AskAIStream.h"
#include "assistant/ModelService.h"
#include "assistant/StreamEnd.h"

namespace quelton {

AskAITestViewModel::AskAITestViewModel(AskAIManager *askAIManager, ModelService *modelService,
                                       QObject *parent)
    : QObject(parent), m_askAIManager(askAIManager), m_modelService(modelService)
{
    connect(modelService, &ModelService::chatModelIDChanged, this, &AskAITestViewModel::changed);
}

void AskAITestViewModel::setQuery(const QString &query)
{
    m_query = query;
    emit changed();
}

bool AskAITestViewModel::hasChatModel() const
{
    return !m_modelService->chatModelID().isEmpty();
}

bool AskAITestViewModel::canAsk() const
{
    return canEditQuery() && !m_query.trimmed().isEmpty();
}

QString AskAITestViewModel::toolCallLine(const Entry &entry)
{
    return entry.toolName + u'(' + entry.arguments + u')';
}

QString AskAITestViewModel::citesText(const QList<qint64> &numbers)
{
    if (numbers.isEmpty())
        return {};
    QStringList cited;
    for (qint64 number : numbers)
        cited << u'[' + QString::number(number) + u']';
    return QStringLiteral("· cites ") + cited.join(QStringLiteral(", "));
}

void AskAITestViewModel::runAskAI()
{
    const QString question = m_query.trimmed();
    if (question.isEmpty() || m_isRunning)
        return;
    m_transcript.clear();
    m_errorMessage.clear();
    m_isRunning = true;
    const quint64 run = ++m_run;
    emit changed();

    std::unique_ptr<AskAIStream> owned = m_askAIManager->ask(question);
    AskAIStream *stream = owned.release();
    connect(stream, &AskAIStream::ended, stream, &QObject::deleteLater);
    connect(stream, &AskAIStream::eventReceived, this, [this, run](const AskAIEvent &event) {
        if (run == m_run)
            consume(event);
    });
    connect(stream, &AskAIStream::ended, this, [this, run](const StreamEnd &end) {
        if (run == m_run)
            finish(end);
    });
    for (const AskAIEvent &event : stream->events())
        consume(event);
    if (stream->isEnded())
        emit stream->ended(stream->end());
}

void AskAITestViewModel::consume(const AskAIEvent &event)
{
    switch (event.kind) {
    case AskAIEvent::Kind::Citations:
        return;
    case AskAIEvent::Kind::ToolCall: {
        Entry entry;
        entry.kind = Entry::Kind::ToolCall;
        entry.toolName = event.toolName;
        entry.arguments = event.toolArguments;
        entry.result = event.toolResult;
        append(std::move(entry));
        return;
    }
    case AskAIEvent::Kind::AnswerChunk:
        if (!m_transcript.isEmpty() && m_transcript.last().kind == Entry::Kind::AnswerText) {
            m_transcript.last().text += event.text;
            emit changed();
            return;
        }
        append({QUuid(), Entry::Kind::AnswerText, event.text, {}, {}, {}, {}});
        return;
    case AskAIEvent::Kind::FinalAnswer:
        append({QUuid(), Entry::Kind::FinalAnswer, event.text, {}, {}, {}, event.citedNumbers});
        return;
    }
}

void AskAITestViewModel::finish(const StreamEnd &end)
{
    if (end.kind == StreamEnd::Kind::Failed || end.kind == StreamEnd::Kind::Cancelled)
        m_errorMessage = end.error;
    m_isRunning = false;
    emit changed();
}

void AskAITestViewModel::append(Entry entry)
{
    entry.id = QUuid::createUuid();
    m_transcript.append(std::move(entry));
    emit changed();
}

} // namespace quelton
