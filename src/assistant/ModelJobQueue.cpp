#include "ModelJobQueue.h"

#include "ml/MlError.h"

#include <QMetaObject>

namespace quelton {

namespace {

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(ml::MlError(ml::MlErrorCode::Cancelled, "Cancelled"));
}

} // namespace

void ModelJobQueue::Ticket::cancel()
{
    m_stop.request_stop();
    if (m_queue)
        m_queue->dropQueued(shared_from_this());
}

void ModelJobQueue::Ticket::waitUntilEnded()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_state == State::Ended; });
}

void ModelJobQueue::Ticket::markEnded()
{
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Ended;
    }
    m_ended.notify_all();
}

ModelJobQueue::ModelJobQueue(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(8);
}

ModelJobQueue::~ModelJobQueue()
{
    for (const auto &list : std::as_const(m_queued))
        for (const auto &ticket : list) {
            ticket->m_stop.request_stop();
            ticket->m_queue = nullptr;
            ticket->markEnded();
        }
    m_queued.clear();
    for (const auto &ticket : std::as_const(m_running)) {
        ticket->m_stop.request_stop();
        ticket->m_queue = nullptr;
    }
    m_pool.waitForDone();
}

std::shared_ptr<ModelJobQueue::Ticket>
ModelJobQueue::enqueue(const QString &modelID, std::shared_ptr<ml::LanguageModel> model, Work work, Done done)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->m_queue = this;
    ticket->m_modelID = modelID;
    ticket->m_model = std::move(model);
    ticket->m_work = std::move(work);
    ticket->m_done = std::move(done);
    m_queued[modelID].push_back(ticket);
    startNext(modelID);
    return ticket;
}

void ModelJobQueue::cancelAll(const QString &modelID)
{
    if (auto running = m_running.value(modelID))
        running->m_stop.request_stop();
    const auto queued = m_queued.take(modelID);
    for (const auto &ticket : queued) {
        ticket->m_stop.request_stop();
        ticket->markEnded();
        if (ticket->m_done)
            ticket->m_done(cancellation());
    }
}

bool ModelJobQueue::isBusy(const QString &modelID) const
{
    return m_running.contains(modelID) || !m_queued.value(modelID).empty();
}

void ModelJobQueue::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void ModelJobQueue::startNext(const QString &modelID)
{
    if (m_running.contains(modelID))
        return;
    auto it = m_queued.find(modelID);
    if (it == m_queued.end() || it->empty())
        return;
    auto ticket = it->front();
    it->pop_front();
    if (it->empty())
        m_queued.erase(it);
    {
        std::lock_guard lock(ticket->m_mutex);
        ticket->m_state = Ticket::State::Running;
    }
    m_running.insert(modelID, ticket);
    m_pool.start([this, ticket] {
        std::exception_ptr error;
        const auto stop = ticket->m_stop.get_token();
        if (stop.stop_requested()) {
            error = cancellation();
        } else {
            try {
                ticket->m_work(ticket->m_model, stop);
            } catch (...) {
                error = std::current_exception();
            }
        }
        // Ended before the queue may be destroyed; `finish` runs only while it lives.
        post([this, ticket, error] { finish(ticket, error); });
        ticket->markEnded();
    });
}

void ModelJobQueue::finish(const std::shared_ptr<Ticket> &ticket, std::exception_ptr error)
{
    if (m_running.value(ticket->m_modelID) == ticket)
        m_running.remove(ticket->m_modelID);
    ticket->m_queue = nullptr;
    ticket->m_model.reset();
    if (ticket->m_done)
        ticket->m_done(error);
    ticket->m_done = nullptr;
    ticket->m_work = nullptr;
    startNext(ticket->m_modelID);
}

void ModelJobQueue::dropQueued(const std::shared_ptr<Ticket> &ticket)
{
    if (!ticket)
        return;
    auto it = m_queued.find(ticket->m_modelID);
    if (it == m_queued.end())
        return;
    auto &list = *it;
    for (auto i = list.begin(); i != list.end(); ++i) {
        if (*i != ticket)
            continue;
        list.erase(i);
        if (list.empty())
            m_queued.erase(it);
        ticket->m_queue = nullptr;
        ticket->markEnded();
        if (ticket->m_done)
            ticket->m_done(cancellation());
        ticket->m_done = nullptr;
        return;
    }
}

} // namespace quelton
