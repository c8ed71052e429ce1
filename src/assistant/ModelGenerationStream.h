#pragma once

#include "assistant/ModelGenerationEvent.h"
#include "assistant/ModelJobQueue.h"
#include "assistant/StreamEnd.h"

#include <QList>
#include <QObject>

#include <memory>

namespace quelton {

// The stream of one ModelService::generate call. Every event is kept (no
// limit) and also announced by `eventReceived`; the end comes once, by
// `ended`. Events and the end arrive queued, so a consumer that connects right
// after generate() returned misses nothing. Destroying the stream, or
// cancel(), stops the generation at its next token.
//
// Threads: the GUI thread.
class ModelGenerationStream : public QObject
{
    Q_OBJECT
public:
    explicit ModelGenerationStream(QObject *parent = nullptr);
    ~ModelGenerationStream() override;

    const QList<ModelGenerationEvent> &events() const { return m_events; }
    // The text of every Text event so far, joined.
    QString text() const;
    bool isEnded() const { return m_end.kind != StreamEnd::Kind::Running; }
    StreamEnd end() const { return m_end; }

    void cancel();

    // Used by ModelService.
    void setTicket(std::shared_ptr<ModelJobQueue::Ticket> ticket) { m_ticket = std::move(ticket); }
    void append(const ModelGenerationEvent &event);
    void finish(const StreamEnd &end);

signals:
    void eventReceived(const quelton::ModelGenerationEvent &event);
    void ended(const quelton::StreamEnd &end);

private:
    QList<ModelGenerationEvent> m_events;
    StreamEnd m_end;
    std::shared_ptr<ModelJobQueue::Ticket> m_ticket;
};

} // namespace quelton
