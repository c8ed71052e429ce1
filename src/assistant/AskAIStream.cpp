#include "AskAIStream.h"

namespace quelton {

AskAIStream::AskAIStream(QObject *parent) : QObject(parent) {}

AskAIStream::~AskAIStream()
{
    if (m_ticket)
        m_ticket->cancel();
}

void AskAIStream::cancel()
{
    if (m_ticket && !isEnded())
        m_ticket->cancel();
}

void AskAIStream::append(const AskAIEvent &event)
{
    if (isEnded())
        return;
    m_events.append(event);
    emit eventReceived(event);
}

void AskAIStream::setToolCallRunning(bool running)
{
    if (m_toolCallRunning == running)
        return;
    m_toolCallRunning = running;
    emit toolCallRunningChanged();
}

void AskAIStream::finish(const StreamEnd &end)
{
    if (isEnded())
        return;
    m_end = end;
    m_ticket.reset();
    setToolCallRunning(false);
    emit ended(m_end);
}

} // namespace quelton
