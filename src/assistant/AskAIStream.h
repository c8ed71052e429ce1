#pragma once

#include "assistant/AskAIEvent.h"
#include "assistant/ModelJobQueue.h"
#include "assistant/StreamEnd.h"

#include <QList>
#include <QObject>

#include <memory>

namespace quelton {

// The answer to one Ask AI question as a stream of events. Every event is
// kept (no limit) and announced by `eventReceived`; the end comes once, by
// `ended` (Failed carries the error's description, e.g. AskAIError's).
// Events and the end arrive queued, so a consumer that connects right after
// ask() returned misses nothing. Destroying the stream, or cancel(), stops
// the question at its next token or tool call.
//
// Threads: the GUI thread.
class AskAIStream : public QObject
{
    Q_OBJECT
public:
    explicit AskAIStream(QObject *parent = nullptr);
    ~AskAIStream() override;

    const QList<AskAIEvent> &events() const { return m_events; }
    bool isEnded() const { return m_end.kind != StreamEnd::Kind::Running; }
    // Whether a tool call of the model is being run now (the panel's busy
    // state between the call and its result).
    bool isToolCallRunning() const { return m_toolCallRunning; }
    StreamEnd end() const { return m_end; }

    void cancel();

    // Used by AskAIManager.
    void setTicket(std::shared_ptr<ModelJobQueue::Ticket> ticket) { m_ticket = std::move(ticket); }
    void append(const AskAIEvent &event);
    void setToolCallRunning(bool running);
    void finish(const StreamEnd &end);

signals:
    void eventReceived(const quelton::AskAIEvent &event);
    void ended(const quelton::StreamEnd &end);
    void toolCallRunningChanged();

private:
    QList<AskAIEvent> m_events;
    StreamEnd m_end;
    bool m_toolCallRunning = false;
    std::shared_ptr<ModelJobQueue::Ticket> m_ticket;
};

} // namespace quelton
