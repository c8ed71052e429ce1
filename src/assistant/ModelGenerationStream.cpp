#include "ModelGenerationStream.h"

namespace quelton {

ModelGenerationStream::ModelGenerationStream(QObject *parent) : QObject(parent) {}

ModelGenerationStream::~ModelGenerationStream()
{
    if (m_ticket)
        m_ticket->cancel();
}

QString ModelGenerationStream::text() const
{
    QString all;
    for (const auto &event : m_events)
        if (event.kind == ModelGenerationEvent::Kind::Text)
            all += event.text;
    return all;
}

void ModelGenerationStream::cancel()
{
    if (m_ticket && !isEnded())
        m_ticket->cancel();
}

void ModelGenerationStream::append(const ModelGenerationEvent &event)
{
    if (isEnded())
        return;
    m_events.append(event);
    emit eventReceived(event);
}

void ModelGenerationStream::finish(const StreamEnd &end)
{
    if (isEnded())
        return;
    m_end = end;
    m_ticket.reset();
    emit ended(m_end);
}

} // namespace quelton
